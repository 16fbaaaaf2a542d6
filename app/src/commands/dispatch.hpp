#pragma once
// The application's one command handler: matches the name, decodes the
// arguments, runs the handler on the right thread and answers exactly once.
#include <functional>
#include <string_view>

#include "base/json.hpp"
#include "commands/args.hpp"
#include "commands/host.hpp"

namespace qv {

// Resolves (ok) or rejects (error string) the page's promise. Called exactly
// once per handled call, possibly from a pool thread.
using Reply = std::function<void(JsonResult)>;

// True when name is one of the application's commands: the call has been, or
// will be, answered through reply. False otherwise, with reply untouched; the
// caller then answers "Command {name} not found".
bool dispatch_command(std::string_view name, Payload payload, Host& host, Reply reply);

// The not-found text the shell answers for a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace qv
