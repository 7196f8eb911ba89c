#pragma once

#include <string>
#include <vector>

class KeeperLink;
struct ToolRequest;

// `ondrix send`, in this process: what a click of "senden" does in the
// window, with the levels held only while it runs. Needs a
// QCoreApplication; returns the exit status.
int RunSend(const ToolRequest& request, KeeperLink& keeper, const std::vector<std::string>& noteFolders);
