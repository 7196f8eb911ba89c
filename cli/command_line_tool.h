#pragma once

#include <string>
#include <vector>

class KeeperLink;

// `ondrix send …` and `ondrix export …`: the tool from a terminal, with no
// display needed. True when the command line names one of them.
bool IsToolCommand(int argc, char* argv[]);

// Runs the command and returns the program's exit status (cli/exit_status.h).
// `keeper` and `noteFolders` (the state folder, then the runtime folder) as main started them: a send tells the keeper
// what it holds, as the window does.
int RunToolCommand(int argc, char* argv[], KeeperLink& keeper, const std::vector<std::string>& noteFolders);
