// Message templates: literal text with actions "{{.Path.To.Member}}" that insert members of a
// record, named by path, into the text. Each path element is a member name (its first letter may
// be written lower-case, as a property name); references and any values on the way are followed,
// and one that holds nothing inserts nothing. "{{{{" writes a literal "{{".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

namespace xml = ::zt::trelkit::trel25::xml;

class MessageTemplate {
 public:
  // Parses text; errors name the template ("template VmPoweredOnEvent: unclosed action at 12").
  static Result<MessageTemplate> Parse(std::string name, std::string_view text);

  // Runs the template over data (a record, or a reference or any value holding one) into out.
  // On an error (a path element naming no member, a member that is no printable value) out holds
  // the text produced up to the failing action.
  Status Execute(const xml::Value& data, std::string& out) const;

  const std::string& Name() const { return name_; }

 private:
  struct Piece {
    std::string literal;            // written as it is (when path is empty)
    std::vector<std::string> path;  // member names of an action
  };
  std::string name_;
  std::vector<Piece> pieces_;
};

}  // namespace zt::trelkit::simulator
