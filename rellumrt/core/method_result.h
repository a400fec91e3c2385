// Method results: how every operation hands back its output or its error, once or as a stream.
#pragma once

#include <functional>
#include <memory>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::core {

class ExecutionContext;

// One result: an output or an error value.
class MonoResult {
 public:
  virtual ~MonoResult() = default;
  virtual data::ErrorValuePtr Error() const = 0;
  virtual bool IsSuccess() const = 0;
  virtual data::DataValuePtr Output() const = 0;
};
using MonoResultPtr = std::shared_ptr<const MonoResult>;
MonoResultPtr NewMonoResult(data::DataValuePtr output, data::ErrorValuePtr error);

// The queue of a stream result; the producer closes it after the last element.
using ResultStream = platform::chan::Chan<MonoResultPtr>;
using ResultStreamPtr = std::shared_ptr<ResultStream>;

// An operation's result, read either as one result (Output, Error, IsSuccess) or as a stream
// (ResponseStream), never both: the other way of reading is a programming fault that throws
// std::logic_error. Reading is not synchronised; the stream itself may be handed to another task.
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  virtual data::ErrorValuePtr Error() = 0;
  virtual bool IsResponseStream() const = 0;
  virtual bool IsSuccess() = 0;
  virtual data::DataValuePtr Output() = 0;
  virtual ResultStreamPtr ResponseStream() = 0;
};
using MethodResultPtr = std::shared_ptr<MethodResult>;

// Giving both an output and an error is a programming fault (std::logic_error).
MethodResultPtr NewMethodResult(data::DataValuePtr output, data::ErrorValuePtr error);
MethodResultPtr NewDataResult(data::DataValuePtr output);
MethodResultPtr NewErrorResult(data::ErrorValuePtr error);
// A stream result over the queue; closer runs once when the result is read as a single result.
// A missing queue or closer is a programming fault.
MethodResultPtr NewStreamMethodResult(ResultStreamPtr stream, std::function<void()> closer);
// A stream result holding one error; the execution context's context is replaced by a
// cancellable child, cancelled once the single result is taken.
MethodResultPtr NewStreamErrorMethodResult(ExecutionContext& ec, data::ErrorValuePtr error);

// "error de-serializing method result"
const Error& DeserializationError();
// "response content type doesn't match any of the acceptable types"
const Error& UnacceptableContent();

}  // namespace zt::rellumrt::core
