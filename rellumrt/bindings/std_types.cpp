#include "rellumrt/bindings/std_types.h"

namespace zt::rellumrt::bindings {

const NativeType& ZtNativeRecordType(const LocalizableMessage*) {
  static const NativeType t = NativeRecordType<LocalizableMessage>(
      "LocalizableMessage", {NativeField::Of<&LocalizableMessage::Id>("Id"),
                             NativeField::Of<&LocalizableMessage::DefaultMessage>("DefaultMessage"),
                             NativeField::Of<&LocalizableMessage::Args>("Args"),
                             NativeField::Of<&LocalizableMessage::Params>("Params"),
                             NativeField::Of<&LocalizableMessage::Localized>("Localized")});
  return t;
}

const NativeType& ZtNativeRecordType(const LocalizationParam*) {
  static const NativeType t = NativeRecordType<LocalizationParam>(
      "LocalizationParam",
      {NativeField::Of<&LocalizationParam::S>("S"), NativeField::Of<&LocalizationParam::Dt>("Dt"),
       NativeField::Of<&LocalizationParam::I>("I"), NativeField::Of<&LocalizationParam::D>("D"),
       NativeField::Of<&LocalizationParam::L>("L"), NativeField::Of<&LocalizationParam::Format>("Format"),
       NativeField::Of<&LocalizationParam::Precision>("Precision")});
  return t;
}

const NativeType& ZtNativeRecordType(const NestedLocalizableMessage*) {
  static const NativeType t = NativeRecordType<NestedLocalizableMessage>(
      "NestedLocalizableMessage", {NativeField::Of<&NestedLocalizableMessage::Id>("Id"),
                                   NativeField::Of<&NestedLocalizableMessage::Params>("Params")});
  return t;
}

const NativeType& ZtNativeRecordType(const DynamicID*) {
  static const NativeType t = NativeRecordType<DynamicID>(
      "DynamicID", {NativeField::Of<&DynamicID::Type_>("Type_"), NativeField::Of<&DynamicID::Id>("Id")});
  return t;
}

namespace {

using ParamMap = std::map<std::string, LocalizationParam>;

// Optional map from text to a reference to the localization parameter.
BindingTypePtr ParamsType() {
  return NewOptionalType(std::make_shared<MapType>(NewStringType(), std::make_shared<ReferenceType>([] {
                                                     return BindingTypePtr(LocalizationParamType());
                                                   }),
                                                   &NativeTypeOf<ParamMap>()));
}

}  // namespace

std::shared_ptr<const StructType> LocalizableMessageType() {
  BindingFieldMap fields{
      {"id", NewStringType()},
      {"default_message", NewStringType()},
      {"args", std::make_shared<ListType>(NewStringType(), &NativeTypeOf<std::vector<std::string>>())},
      {"params", ParamsType()},
      {"localized", NewOptionalType(NewStringType())},
  };
  CanonicalFieldMap canonical{{"id", "Id"},
                              {"default_message", "DefaultMessage"},
                              {"args", "Args"},
                              {"params", "Params"},
                              {"localized", "Localized"}};
  return std::make_shared<StructType>(kLocalizableMessageName, std::move(fields),
                                      &NativeTypeOf<LocalizableMessage>(), std::move(canonical));
}

std::shared_ptr<const StructType> LocalizationParamType() {
  BindingFieldMap fields{
      {"s", NewOptionalType(NewStringType())},
      {"dt", NewOptionalType(NewDateTimeType())},
      {"i", NewOptionalType(NewIntegerType())},
      {"d", NewOptionalType(NewDoubleType())},
      {"l", NewOptionalType(std::make_shared<ReferenceType>(
                [] { return BindingTypePtr(NestedLocalizableMessageType()); }))},
      // The native form of the format is a plain text.
      {"format",
       NewOptionalType(std::make_shared<EnumType>(kLocalizationParamDateTimeFormatEnumName,
                                                  &NativeTypeOf<LocalizationParamDateTimeFormatEnum>()))},
      {"precision", NewOptionalType(NewIntegerType())},
  };
  CanonicalFieldMap canonical{{"s", "S"},
                              {"dt", "Dt"},
                              {"i", "I"},
                              {"d", "D"},
                              {"l", "L"},
                              {"format", "Format"},
                              {"precision", "Precision"}};
  return std::make_shared<StructType>(kLocalizationParamName, std::move(fields),
                                      &NativeTypeOf<LocalizationParam>(), std::move(canonical));
}

std::shared_ptr<const StructType> NestedLocalizableMessageType() {
  BindingFieldMap fields{{"id", NewStringType()}, {"params", ParamsType()}};
  CanonicalFieldMap canonical{{"id", "Id"}, {"params", "Params"}};
  return std::make_shared<StructType>(kNestedLocalizableMessageName, std::move(fields),
                                      &NativeTypeOf<NestedLocalizableMessage>(), std::move(canonical));
}

}  // namespace zt::rellumrt::bindings
