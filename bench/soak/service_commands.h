#pragma once

#include "test_server.h"

#include <optional>
#include <string>

// The lines the soak sends to its service process, one command each, and reads back there.
struct ServiceCommand {
    enum class Kind { Misbehave, Behave, Down, Up, Quit } kind = Kind::Behave;
    orvanta::service::Route route = orvanta::service::Route::UploadPage;
    orvanta::service::Misbehaviour misbehaviour;
};

// One line, ending in a line break.
std::string EncodeCommand(const ServiceCommand& command);
// Nothing for a line that is no command.
std::optional<ServiceCommand> DecodeCommand(const std::string& line);
