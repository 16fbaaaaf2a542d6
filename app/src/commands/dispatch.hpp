#pragma once
// The application's one command handler: matches the name, decodes the
// arguments, runs the handler on the right thread and answers exactly once.
#include <concepts>
#include <functional>
#include <string_view>

#include "base/file_answer.hpp"
#include "base/json.hpp"
#include "commands/args.hpp"
#include "commands/host.hpp"

namespace qv {

// Resolves (ok) or rejects (error string) the page's promise. Called exactly
// once per handled call, possibly from a pool thread. A host that can carry an
// open file to the page without encoding it gives a file channel too; without
// one, a file answer is encoded on the calling thread and sent as JSON. A
// host that sends JSON text as it is gives a text channel; without one, text
// answers are read back into their value.
class Reply {
 public:
  using JsonFn = std::function<void(JsonResult)>;
  using FileFn = std::function<void(FileAnswer)>;
  using TextFn = std::function<void(JsonText)>;

  Reply() = default;
  template <class F>
    requires std::invocable<F&, JsonResult> && (!std::same_as<std::decay_t<F>, Reply>)
  Reply(F json) : json_(std::move(json)) {}
  Reply(JsonFn json, FileFn file, TextFn text = nullptr)
      : json_(std::move(json)), file_(std::move(file)), text_(std::move(text)) {}

  void operator()(JsonResult answer) const { json_(std::move(answer)); }
  void operator()(Error error) const { json_(std::move(error)); }
  void operator()(AnswerResult answer) const;
  explicit operator bool() const { return static_cast<bool>(json_); }

 private:
  JsonFn json_;
  FileFn file_;
  TextFn text_;
};

// True when name is one of the application's commands: the call has been, or
// will be, answered through reply. False otherwise, with reply untouched; the
// caller then answers "Command {name} not found".
bool dispatch_command(std::string_view name, Payload payload, Host& host, Reply reply);

// The not-found text the shell answers for a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace qv
