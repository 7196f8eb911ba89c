// The command line of ondrix: what --device hands on, the version it
// reports, and how it ends on --help, --version and bad input.
#include "app/command_line.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandLine, DeviceIsHandedOnAsGiven)
{
    struct Case {
        QStringList arguments;
        std::string device;
    };
    const Case cases[] = {
        {{"ondrix"}, ""},
        {{"ondrix", "--device", "hw:1"}, "hw:1"},
        {{"ondrix", "--device=alsa_output.pci-0000_00_1f.3.analog-stereo"},
         "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        // A name with a space and an umlaut arrives as UTF-8, unchanged.
        {{"ondrix", "--device", QString::fromUtf8("Ausgang Dämpfung")}, "Ausgang Dämpfung"},
        // The last of several wins.
        {{"ondrix", "--device", "hw:0", "--device", "hw:2"}, "hw:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(ParseCommandLine(c.arguments).device, c.device);
    }
}

TEST(CommandLine, ReportsTheProjectVersion)
{
    ParseCommandLine({"ondrix"});
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), EXPECTED_VERSION);
}

TEST(CommandLineDeathTest, EndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        QStringList arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"ondrix", "--help"}, 0, ""},
        {{"ondrix", "--version"}, 0, ""},
        {{"ondrix", "--bogus"}, 1, "Unknown option 'bogus'"},
        {{"ondrix", "--device"}, 1, "Missing value after '--device'"},
        // Takes no arguments besides options: a bare name is refused, not
        // silently ignored.
        {{"ondrix", "hw:1"}, 1, "Unexpected argument 'hw:1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EXIT(ParseCommandLine(c.arguments), testing::ExitedWithCode(c.status), c.message);
    }
}

} // namespace
