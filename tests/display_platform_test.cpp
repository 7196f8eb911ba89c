// Which display the window goes to, from what the start finds: X11 first
// (XWayland in a Wayland session), native Wayland where no X server
// answers, and a message naming what is missing where nothing can show it.
#include "desktop/display_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayPlatform, ChoosesFromWhatAnswers)
{
    struct Case {
        const char* name;
        DisplayEnvironment environment;
        std::string platform;
        std::string errorNames; // empty: no error
    };
    const Case cases[] = {
        {"the user's choice stands", {"offscreen", "", "", false, false, false}, "", ""},
        {"plain X11", {"", ":0", "", true, false, false}, "xcb", ""},
        {"Wayland session with XWayland", {"", ":0", "wayland-0", true, true, true}, "xcb", ""},
        {"Wayland session, no plugin (stock install)", {"", ":0", "wayland-0", true, true, false}, "xcb", ""},
        {"Wayland alone", {"", "", "wayland-0", false, true, true}, "wayland", ""},
        {"Wayland, and an X display that does not answer", {"", ":9", "wayland-0", false, true, true}, "wayland", ""},
        {"Wayland without the plugin and no X server", {"", "", "wayland-0", false, true, false}, "", "qt6-wayland"},
        {"nothing set", {"", "", "", false, false, false}, "", "weder DISPLAY noch WAYLAND_DISPLAY"},
        {"a DISPLAY that does not answer", {"", ":9", "", false, false, false}, "", "\":9\" (DISPLAY) antwortet nicht"},
        {"a WAYLAND_DISPLAY that does not answer", {"", "", "w-1", false, false, true}, "",
         "\"w-1\" (WAYLAND_DISPLAY) antwortet nicht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayPlatform chosen = ChooseDisplayPlatform(c.environment);
        EXPECT_EQ(chosen.platform, c.platform);
        if (c.errorNames.empty()) {
            EXPECT_EQ(chosen.error, "");
        } else {
            EXPECT_NE(chosen.error.find(c.errorNames), std::string::npos) << chosen.error;
            EXPECT_NE(chosen.error.find("DISPLAY"), std::string::npos) << "says what to set";
        }
    }
}

} // namespace
