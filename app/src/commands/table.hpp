#pragma once
// The application's commands, one row each: the name the page calls, the
// thread the command runs on and its handler. The dispatcher and its tests
// read this table; a command is spelled nowhere else.
#include <span>
#include <string_view>

#include "base/file_answer.hpp"
#include "commands/args.hpp"
#include "commands/host.hpp"

namespace qv {

// main: runs to completion inside dispatch_command, on the main thread.
// task: runs on the host's blocking pool and answers from there; its
// arguments are decoded there too.
enum class Runs { main, task };

// Decodes the command's arguments, runs it and gives its answer or its error.
using CommandHandler = AnswerResult (*)(args::Decoder& args, Host& host);

struct Command {
  std::string_view name;  // a NUL-terminated literal
  Runs runs;
  CommandHandler handler;
};

// Every command, grouped by name length, each group in its comparison order.
std::span<const Command> command_table();

// The row named exactly name, or nullptr: only the rows of its length are compared.
const Command* find_command(std::string_view name);

}  // namespace qv
