// Plays a desktop's session manager (XSMP) for the lifecycle test:
//
//   session_probe
//
// Prints "SESSION_MANAGER=<address>" as its first line, then serves the
// clients that connect there, printing "registered" for each. A line
// "logout" on its input ends the session as a logout does: every client is
// asked to save for a shutdown, with no interaction, and told to die once
// it has saved. "save" asks every client to save with no shutdown, as a
// session save does; "cancel" asks for a shutdown save and then cancels the
// shutdown, as a logout the user calls off does; each prints "saved" when a
// client has saved. "closed" is printed when a client's connection ends.
// The probe ends at the end of its input.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<IceConn> connections;
std::vector<SmsConn> clients;
enum class Ending { None, LogOut, Cancel };
Ending ending = Ending::None;

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

Status RegisterClient(SmsConn conn, SmPointer, char*)
{
    char* id = SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id);
    std::free(id);
    clients.push_back(conn);
    Say("registered");
    return 1;
}

void InteractRequest(SmsConn conn, SmPointer, int)
{
    SmsInteract(conn);
}

void InteractDone(SmsConn, SmPointer, Bool) {}

void SaveYourselfRequest(SmsConn conn, SmPointer, int, Bool, int, Bool, Bool)
{
    SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
}

void SaveYourselfPhase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}

void SaveYourselfDone(SmsConn conn, SmPointer, Bool)
{
    switch (ending) {
    case Ending::LogOut:
        SmsDie(conn);
        return;
    case Ending::Cancel:
        SmsShutdownCancelled(conn);
        break;
    case Ending::None:
        SmsSaveComplete(conn);
        break;
    }
    Say("saved");
}

void CloseConnection(SmsConn conn, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    for (auto it = clients.begin(); it != clients.end(); ++it)
        if (*it == conn) {
            clients.erase(it);
            break;
        }
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (*it == ice) {
            connections.erase(it);
            break;
        }
    Say("closed");
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void GetProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

Status NewClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    return 1;
}

// Every client of this user's test may connect.
Bool AnyHost(char*)
{
    return True;
}

} // namespace

int main()
{
    char error[256] = "";
    if (!SmsInitialize("ondrix-test", "1.0", NewClient, nullptr, AnyHost, sizeof error, error)) {
        std::fprintf(stderr, "session_probe: %s\n", error);
        return 2;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "session_probe: %s\n", error);
        return 2;
    }
    // Only the local transports: a test has no business on the network.
    std::string address;
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        char* id = IceGetListenConnectionString(listeners[i]);
        const std::string text = id;
        std::free(id);
        if (text.rfind("local/", 0) != 0 && text.rfind("unix/", 0) != 0)
            continue;
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
        local.push_back(listeners[i]);
        address += (address.empty() ? "" : ",") + text;
    }
    std::printf("SESSION_MANAGER=%s\n", address.c_str());
    std::fflush(stdout);

    for (;;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        for (IceConn conn : connections)
            fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char line[64];
            if (!std::fgets(line, sizeof line, stdin))
                return 0;
            const bool logout = std::strncmp(line, "logout", 6) == 0;
            const bool cancel = std::strncmp(line, "cancel", 6) == 0;
            const bool save = std::strncmp(line, "save", 4) == 0;
            if (logout || cancel || save) {
                ending = logout ? Ending::LogOut : cancel ? Ending::Cancel : Ending::None;
                for (SmsConn client : clients)
                    SmsSaveYourself(client, SmSaveBoth, save ? False : True, SmInteractStyleNone, False);
            }
        }
        for (std::size_t i = 0; i < local.size(); ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn conn = IceAcceptConnection(local[i], &status))
                connections.push_back(conn);
        }
        const std::vector<IceConn> served(connections.begin(), connections.end());
        for (std::size_t i = 0; i < served.size(); ++i) {
            if (!fds[1 + local.size() + i].revents)
                continue;
            const bool broken = IceProcessMessages(served[i], nullptr, nullptr) == IceProcessMessagesIOError;
            // A client that said goodbye is gone already (CloseConnection).
            auto it = std::find(connections.begin(), connections.end(), served[i]);
            if (broken && it != connections.end()) {
                connections.erase(it);
                IceSetShutdownNegotiation(served[i], False);
                IceCloseConnection(served[i]);
                Say("closed");
            }
        }
    }
}
