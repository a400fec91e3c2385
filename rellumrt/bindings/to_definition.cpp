// Binding type -> data definition.
#include <set>

#include "rellumrt/bindings/converters.h"

namespace zt::rellumrt::bindings {

namespace {

using data::DataDefinitionPtr;

// One conversion: the structures stored and the references still to link (the resolver), and the
// names of the structures whose conversion has begun.
class BindingTypeToDataDefinitionConverter {
 public:
  BindingTypeToDataDefinitionConverter(data::ReferenceResolver& ctx, BindingTypePtr in)
      : ctx_(ctx), in_value_(std::move(in)) {}

  Errors Run() { return Convert(in_value_); }
  const DataDefinitionPtr& OutputValue() const { return out_value_; }

 private:
  Errors Convert(const BindingTypePtr& bt) {
    if (bt == nullptr) return Invalid("nil");
    switch (bt->Kind()) {
      case BindingKind::kVoid:
        return Out(std::make_shared<data::VoidDefinition>());
      case BindingKind::kInteger:
        return Out(std::make_shared<data::IntegerDefinition>());
      case BindingKind::kDouble:
        return Out(std::make_shared<data::DoubleDefinition>());
      case BindingKind::kBoolean:
        return Out(std::make_shared<data::BooleanDefinition>());
      case BindingKind::kString:
      case BindingKind::kId:
      case BindingKind::kEnum:
      case BindingKind::kDateTime:
      case BindingKind::kUri:
        return Out(std::make_shared<data::StringDefinition>());
      case BindingKind::kBlob:
        return Out(std::make_shared<data::BlobDefinition>());
      case BindingKind::kSecret:
        return Out(std::make_shared<data::SecretDefinition>());
      case BindingKind::kOpaque:
        return Out(std::make_shared<data::OpaqueDefinition>());
      case BindingKind::kAnyError:
        return Out(std::make_shared<data::AnyErrorDefinition>());
      case BindingKind::kDynamicStruct:
        return Out(data::NewDynamicStructDefinition({data::DataType::kStructure}));
      case BindingKind::kOptional:
        return VisitOptionalType(*As<OptionalType>(bt));
      case BindingKind::kList:
        return VisitListType(*As<ListType>(bt));
      case BindingKind::kSet:
        return VisitSetType(*As<SetType>(bt));
      case BindingKind::kMap:
        return VisitMapType(*As<MapType>(bt));
      case BindingKind::kStruct:
        return VisitStructType(*As<StructType>(bt));
      case BindingKind::kReference:
        return VisitReferenceType(*As<ReferenceType>(bt));
      case BindingKind::kError:
        return VisitErrorType(*As<ErrorType>(bt));
      case BindingKind::kOther:
        break;
    }
    return Invalid(bt->TypeName());
  }

  Errors Out(DataDefinitionPtr def) {
    out_value_ = std::move(def);
    return {};
  }

  static Errors Invalid(std::string binding_type) {
    return {l10n::NewRuntimeError("rellum.bindings.typeconverter.invalid.type",
                                  {{"bindingType", std::move(binding_type)}})};
  }

  Errors VisitOptionalType(const OptionalType& t) {
    if (Errors errs = Convert(t.ElementType()); !errs.empty()) return errs;
    return Out(std::make_shared<data::OptionalDefinition>(out_value_));
  }

  Errors VisitListType(const ListType& t) {
    if (Errors errs = Convert(t.ElementType()); !errs.empty()) return errs;
    return Out(std::make_shared<data::ListDefinition>(out_value_));
  }

  Errors VisitSetType(const SetType& t) {
    if (Errors errs = Convert(t.ElementType()); !errs.empty()) return errs;
    return Out(std::make_shared<data::ListDefinition>(out_value_));
  }

  // A list of "map-entry" structures; the entry structure is not entered in the resolver.
  Errors VisitMapType(const MapType& t) {
    auto entry = std::make_shared<data::DefinitionMap>();
    if (Errors errs = Convert(t.KeyType()); !errs.empty()) return errs;
    (*entry)["key"] = out_value_;
    if (Errors errs = Convert(t.ValueType()); !errs.empty()) return errs;
    (*entry)["value"] = out_value_;
    return Out(
        std::make_shared<data::ListDefinition>(data::NewStructDefinition("map-entry", std::move(entry))));
  }

  Errors VisitReferenceType(const ReferenceType& t) {
    BindingTypePtr target = t.Fn ? t.Fn() : nullptr;
    if (auto st = As<StructType>(target)) return VisitStructType(*st);
    // A reference always names a structure; anything else is converted by its own kind.
    return Convert(target);
  }

  Errors VisitStructType(const StructType& t) {
    const std::string& name = t.Name();
    if (seen_structures_.contains(name)) {
      if (ctx_.IsDefined(name)) return Out(ctx_.Definition(name));
      // Still being converted further up: the structure contains itself.
      data::StructRefDefinitionPtr ref = data::NewStructRefDefinition(name);
      ctx_.AddReference(ref);
      return Out(std::move(ref));
    }
    seen_structures_.insert(name);
    auto fields = std::make_shared<data::DefinitionMap>();
    if (Errors errs = ConvertFields(t.Fields(), *fields); !errs.empty()) return errs;
    data::StructDefinitionPtr def = data::NewStructDefinition(name, std::move(fields));
    ctx_.AddDefinition(def);
    return Out(std::move(def));
  }

  Errors VisitErrorType(const ErrorType& t) {
    auto fields = std::make_shared<data::DefinitionMap>();
    if (Errors errs = ConvertFields(t.Fields(), *fields); !errs.empty()) return errs;
    return Out(data::NewErrorDefinition(t.Name(), std::move(fields)));
  }

  Errors ConvertFields(const BindingFieldMap& in, data::DefinitionMap& out) {
    for (const auto& [wire_name, bt] : in) {
      if (Errors errs = Convert(bt); !errs.empty()) return errs;
      out[wire_name] = out_value_;
    }
    return {};
  }

  data::ReferenceResolver& ctx_;
  std::set<std::string, std::less<>> seen_structures_;
  BindingTypePtr in_value_;
  DataDefinitionPtr out_value_;
};

}  // namespace

Converted<DataDefinitionPtr> BindingTypeToDataDefinition(const BindingTypePtr& bt) {
  std::unique_ptr<data::ReferenceResolver> resolver = data::NewReferenceResolver();
  BindingTypeToDataDefinitionConverter converter(*resolver, bt);
  if (Errors errs = converter.Run(); !errs.empty()) return std::unexpected(std::move(errs));
  if (Errors errs = resolver->ResolveReferences(); !errs.empty()) return std::unexpected(std::move(errs));
  return converter.OutputValue();
}

}  // namespace zt::rellumrt::bindings
