#include "rellumrt/core/method_result.h"

#include <stdexcept>
#include <utility>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/context.h"

namespace zt::rellumrt::core {
namespace {

class DefaultMonoResult final : public MonoResult {
 public:
  DefaultMonoResult(data::DataValuePtr output, data::ErrorValuePtr error)
      : output_(std::move(output)), error_(std::move(error)) {}
  data::ErrorValuePtr Error() const override { return error_; }
  bool IsSuccess() const override { return error_ == nullptr; }
  data::DataValuePtr Output() const override { return output_; }

 private:
  data::DataValuePtr output_;
  data::ErrorValuePtr error_;
};

class DefaultMethodResult final : public MethodResult {
 public:
  DefaultMethodResult(bool init_as_stream, ResultStreamPtr stream, std::function<void()> closer)
      : init_as_stream_(init_as_stream), response_stream_(std::move(stream)), closer_(std::move(closer)) {}

  data::ErrorValuePtr Error() override { return Mono()->Error(); }
  bool IsResponseStream() const override { return init_as_stream_; }
  bool IsSuccess() override { return Mono()->Error() == nullptr; }
  data::DataValuePtr Output() override { return Mono()->Output(); }

  ResultStreamPtr ResponseStream() override {
    if (state_ == State::kReadAsMono) {
      throw std::logic_error(
          "MethodResult is already consumed as mono result and cannot be converted to stream");
    }
    state_ = State::kReadAsStream;
    return response_stream_;
  }

 private:
  enum class State { kNotRead = 0, kReadAsStream = 1, kReadAsMono = 2 };

  const MonoResultPtr& Mono() {
    if (state_ == State::kReadAsStream) {
      throw std::logic_error(
          "MethodResult is already consumed as stream and cannot be converted to mono result");
    }
    if (state_ == State::kNotRead) {
      auto next = response_stream_->Pop(zt::Context::Background());
      if (next) {
        result_ = std::move(*next);
      } else {
        // A stream closed without any element: the producer broke its contract. Answer with an
        // internal error rather than a success without output.
        result_ = NewMonoResult(
            nullptr, bindings::CreateErrorValueFromMessageId(bindings::INTERNAL_SERVER_ERROR_DEF(),
                                                             "rellum.method.output.invalid.null", {}));
      }
      state_ = State::kReadAsMono;
      if (closer_) closer_();
    }
    return result_;
  }

  bool init_as_stream_;
  State state_ = State::kNotRead;
  MonoResultPtr result_;
  ResultStreamPtr response_stream_;
  std::function<void()> closer_;
};

ResultStreamPtr OneElementStream(MonoResultPtr r) {
  auto stream = std::make_shared<ResultStream>(1);
  stream->TryPush(std::move(r));
  stream->Close();
  return stream;
}

}  // namespace

MonoResultPtr NewMonoResult(data::DataValuePtr output, data::ErrorValuePtr error) {
  return std::make_shared<DefaultMonoResult>(std::move(output), std::move(error));
}

MethodResultPtr NewMethodResult(data::DataValuePtr output, data::ErrorValuePtr error) {
  if (output != nullptr && error != nullptr) {
    throw std::logic_error("Can not set both output and error in MethodResult");
  }
  return std::make_shared<DefaultMethodResult>(
      false, OneElementStream(NewMonoResult(std::move(output), std::move(error))), [] {});
}

MethodResultPtr NewDataResult(data::DataValuePtr output) {
  return NewMethodResult(std::move(output), nullptr);
}

MethodResultPtr NewErrorResult(data::ErrorValuePtr error) {
  return NewMethodResult(nullptr, std::move(error));
}

MethodResultPtr NewStreamMethodResult(ResultStreamPtr stream, std::function<void()> closer) {
  if (stream == nullptr || !closer) {
    throw std::logic_error("core.NewStreamMethodResult requires result channel and closer function");
  }
  return std::make_shared<DefaultMethodResult>(true, std::move(stream), std::move(closer));
}

MethodResultPtr NewStreamErrorMethodResult(ExecutionContext& ec, data::ErrorValuePtr error) {
  auto [child, cancel] = platform::context::WithCancel(ec.GetContext());
  ec.WithContext(child);
  return NewStreamMethodResult(OneElementStream(NewMonoResult(nullptr, std::move(error))),
                               [cancel = std::move(cancel)] { cancel(); });
}

const Error& DeserializationError() {
  static const Error e = platform::errors::New("error de-serializing method result");
  return e;
}

const Error& UnacceptableContent() {
  static const Error e = platform::errors::New("response content type doesn't match any of the acceptable types");
  return e;
}

}  // namespace zt::rellumrt::core
