/*
 * Names the tool to the server, and marks and recognises its stream by the process id written as
 * decimal text.
 */
#include "pulse_client/tool_stream.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <string>

namespace {

// Asked afresh each time: a forked child (the keeper) is a process of its own.
std::string OwnProcess() { return std::to_string(getpid()); }

} // namespace

ProplistHandle ToolClientProperties()
{
    ProplistHandle props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Ondrix");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "ondrix");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, ONDRIX_APP_ID);
    return props;
}

void MarkAsToolStream(pa_proplist* props)
{
    // The list copies the text, so the temporary string may go after the call.
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, OwnProcess().c_str());
}

bool IsToolStream(const pa_proplist* props)
{
    // Null when the stream carries no id, which then counts as not the tool's.
    const char* process = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    return process && OwnProcess() == process;
}
