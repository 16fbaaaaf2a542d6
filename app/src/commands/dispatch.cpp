#include "commands/dispatch.hpp"

#include <memory>

#include "commands/table.hpp"
#include "library/file_answer.hpp"

namespace qv {
namespace {

// A handler reports failures as values; an exception that still escapes one
// (an allocation failure, a library throwing) becomes its error text here, so
// the page's promise is always settled.
AnswerResult run(const Command& command, const Payload& payload, Host& host) {
  try {
    args::Decoder decoder(command.name.data(), payload);
    return command.handler(decoder, host);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

JsonResult encode(AnswerResult answer) {
  try {
    return library::encode_answer(std::move(answer));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void Reply::operator()(AnswerResult answer) const {
  if (answer && file_)
    if (auto* file = std::get_if<FileAnswer>(&*answer)) return file_(std::move(*file));
  if (answer && text_)
    if (auto* text = std::get_if<JsonText>(&*answer)) return text_(std::move(*text));
  json_(encode(std::move(answer)));
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(std::string_view name, Payload payload, Host& host, Reply reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  if (command->runs == Runs::main) {
    reply(run(*command, payload, host));
    return true;
  }
  // Decoding happens inside the task too, so a bad argument is answered from there.
  auto call = std::make_shared<Payload>(std::move(payload));
  host.spawn_blocking([command, call, &host, reply = std::move(reply)] { reply(run(*command, *call, host)); });
  return true;
}

}  // namespace qv
