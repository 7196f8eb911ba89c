#pragma once

#include <string>

// The names the output a tool plays on goes by (OpenMixerDevice): the
// server's output as ServerOutputPrefix and the server's name of it, the
// sound card as CardOutputName.
inline const std::string ServerOutputPrefix = "server:";
inline const std::string CardOutputName = "card";
