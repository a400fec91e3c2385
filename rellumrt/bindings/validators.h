// Validators of whole structures, attached by generated binding types: a tagged union, a text field
// restricted to fixed values, and a dynamic structure that must have the fields of given
// structure types. All are immutable once built; Validate may run on any number of tasks.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::bindings {

// One field of a union case.
struct FieldData {
  std::string name;
  bool isRequired = false;
};

// The tag field tagName selects the case; the fields of the selected case may (or, when
// required, must) be set, the fields of every other case must not be. Reports at most one error:
// "rellum.data.structure.union.missing" before "rellum.data.structure.union.extra".
class UnionValidator final : public Validator {
 public:
  UnionValidator(std::string tag_name, std::map<std::string, std::vector<FieldData>> case_map);
  Errors Validate(const data::StructValuePtr& value) const override;

  const std::string& TagName() const { return tagName_; }
  const std::map<std::string, std::vector<FieldData>>& CaseMap() const { return caseMap_; }
  // Every field name of every case, case after case, with repeats.
  const std::vector<std::string>& AllCaseFields() const { return allCaseFields_; }

 private:
  std::string tagName_;
  std::map<std::string, std::vector<FieldData>> caseMap_;
  std::vector<std::string> allCaseFields_;
};

// A string field that holds a text outside allowedValues fails with
// "rellum.data.structure.isoneof.value.invalid"; a missing field, an optional and any other kind pass.
class IsOneOfValidator final : public Validator {
 public:
  IsOneOfValidator(std::string field_name, std::set<std::string, std::less<>> allowed_values)
      : fieldName_(std::move(field_name)), allowedValues_(std::move(allowed_values)) {}
  Errors Validate(const data::StructValuePtr& value) const override;

  const std::string& FieldName() const { return fieldName_; }
  const std::set<std::string, std::less<>>& AllowedValues() const { return allowedValues_; }

 private:
  std::string fieldName_;
  std::set<std::string, std::less<>> allowedValues_;
};

// The structure must convert to the native record of every listed structure type; each type that
// fails contributes its conversion errors followed by "rellum.data.structure.dynamic.invalid".
// An empty list accepts every structure. Each reference must resolve to a StructType.
class HasFieldsOfValidator final : public Validator {
 public:
  explicit HasFieldsOfValidator(std::vector<std::shared_ptr<const ReferenceType>> has_fields_of_types = {})
      : hasFieldsOfTypes_(std::move(has_fields_of_types)) {}
  Errors Validate(const data::StructValuePtr& value) const override;

  const std::vector<std::shared_ptr<const ReferenceType>>& HasFieldsOfTypes() const {
    return hasFieldsOfTypes_;
  }

 private:
  std::vector<std::shared_ptr<const ReferenceType>> hasFieldsOfTypes_;
};

std::shared_ptr<const UnionValidator> NewUnionValidator(
    std::string tag_name, std::map<std::string, std::vector<FieldData>> case_map);
std::shared_ptr<const IsOneOfValidator> NewIsOneOfValidator(std::string field_name,
                                                            const std::vector<std::string>& allowed_values);

}  // namespace zt::rellumrt::bindings
