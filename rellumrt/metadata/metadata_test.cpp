#include "rellumrt/metadata/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "testing/support/support.h"

namespace zt::rellumrt::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace errs = platform::errors;

constexpr std::string_view kPrefix = "metamodel or privilege Parser failed to ingest the given json files : ";

// The "msg" argument of a parser failure error, or "" when err is not one.
std::string ParserMsg(const Error& err) {
  const auto* rt = errs::As<l10n::RuntimeError>(err);
  if (rt == nullptr || rt->id != "rellum.metadata.parser.failure") return "";
  EXPECT_EQ(err.Message(), std::string(kPrefix) + rt->args.at("msg"));
  return rt->args.at("msg");
}

// A document of one component whose single service "pkg.svc" has the given structures and operations.
std::string Doc(std::string_view structures, std::string_view operations, std::string_view privilege = "") {
  std::string doc = R"({"metamodel":{"component":{"name":"comp","packages":[{"name":"pkg","services":[)"
                    R"({"name":"pkg.svc","structures":[)" +
                    std::string(structures) + R"(],"operations":[)" + std::string(operations) + "]}]}]}}";
  if (!privilege.empty()) doc += R"(,"privilege":{"component":{"name":"comp",)" + std::string(privilege) + "}}";
  return doc + "}";
}

std::string Field(std::string_view name, std::string_view type, std::string_view metadata = "{}") {
  return R"({"name":")" + std::string(name) + R"(","metadata":)" + std::string(metadata) + R"(,"type":)" +
         std::string(type) + "}";
}
constexpr std::string_view kStr = R"({"category":"primitive","primitive_type":"string"})";
std::string User(std::string_view name) {
  return R"({"category":"user_defined","user_defined_type_name":")" + std::string(name) + R"("})";
}

TEST(Metadata, LoadsTheFilesTheBuildWrites) {
  std::string dir = ZT_METADATA_DIR;
  std::vector<std::string> files = {dir + "/zeltorsvc-provider/example.brannix.corvel.namespace_management_metadata.json",
                                    dir + "/zeltorsvc-provider/example.brannix.omnex_metadata.json"};
  auto md = NewApiMetadata(files, files);
  ASSERT_TRUE(md) << md.error().Message();
  const ComponentMap& comps = (*md)->ComponentInfo();
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ((*md)->MetamodelFilePaths(), files);

  auto nm = comps.at("example.brannix.corvel.namespace_management");
  auto pkg = nm->PackageInfo("example.brannix.corvel.namespace_management");
  ASSERT_TRUE(pkg);
  EXPECT_THAT(pkg->Privileges(), ElementsAre("System.Read"));
  auto clusters = pkg->ServiceInfo("example.brannix.corvel.namespace_management.clusters");
  ASSERT_TRUE(clusters);
  for (auto op : {"list", "get", "enable", "disable", "set", "update", "rotate_password"}) {
    EXPECT_TRUE(clusters->OperationInfo(op)) << op;
  }
  // Every user-defined type that the document defines before its use resolves to its structure.
  auto get = clusters->OperationInfo("get");
  auto cluster = get->FieldInfo("cluster");
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->IdentifierType(), "ClusterComputeResource");

  auto omnex = comps.at("example.brannix.omnex");
  EXPECT_THAT(omnex->ListPackageInfo(), ElementsAre("example.brannix.cdc", "example.brannix.omnex"));
  auto change_log = omnex->PackageInfo("example.brannix.cdc")->ServiceInfo("example.brannix.cdc.change_log");
  ASSERT_TRUE(change_log);
  EXPECT_THAT(change_log->ListOperationInfo(), ElementsAre("get_changes", "get_current_sequence"));
  auto changes = change_log->StructureInfo("example.brannix.cdc.change_log.change_list")->FieldInfo("changes");
  auto opt = std::dynamic_pointer_cast<info::GenericTypeInfo>(changes->TypeInfo());
  ASSERT_TRUE(opt && opt->IsOptional());
  auto list = std::dynamic_pointer_cast<info::GenericTypeInfo>(opt->ElementType());
  ASSERT_TRUE(list && list->IsList());
  auto elem = std::dynamic_pointer_cast<info::UserDefinedTypeInfo>(list->ElementType());
  ASSERT_TRUE(elem);
  // change_event comes later in the document: the name is kept, the structure is not known.
  EXPECT_EQ(elem->Name(), "example.brannix.cdc.change_log.change_event");
  EXPECT_EQ(elem->StructureInfo(), nullptr);
}

// Each document fails with its parser failure message, through the loader (metamodel list).
TEST(Metadata, BrokenMetamodelDocuments) {
  const std::string ok_type = std::string(kStr);
  struct Case {
    std::string doc;
    std::string msg;
  } cases[] = {
      {"[1]", "Json Metadata failed map[sting]interface assertion"},
      {"plain text", "Json Metadata failed map[sting]interface assertion"},
      {R"({"privilege":{"component":{}}})", "Json Metadata lookup failed to get value of `metamodel`"},
      {R"({"metamodel":[]})", "Metamodel data failed map[sting]interface assertion"},
      {R"({"metamodel":{}})", "Metadata lookup failed to get value of `component`"},
      {R"({"metamodel":{"component":"x"}})", "Component data failed map[sting]interface assertion"},
      {R"({"metamodel":{"component":{"packages":[]}}})", "Component data lookup failed to get value of `name`"},
      {R"({"metamodel":{"component":{"name":3,"packages":[]}}})",
       "value of Component data lookup of `name` failed to assert to type string"},
      {R"({"metamodel":{"component":{"name":"c"}}})", "Component data lookup failed to get value of `packages`"},
      {R"({"metamodel":{"component":{"name":"c","packages":{}}}})", "Packages array failed to assert to type []interface"},
      {R"({"metamodel":{"component":{"name":"c","packages":[1]}}})",
       "Packages failed to assert for type map[string]interface{}"},
      {R"({"metamodel":{"component":{"name":"c","packages":[{"name":"p"}]}}})",
       "packages attribute lookup for attribute `services` failed"},
      {R"({"metamodel":{"component":{"name":"c","packages":[{"name":"p","services":[{"name":"s","operations":[]}]}]}}})",
       "Service attribute lookup for attribute `structures` failed"},
      {R"({"metamodel":{"component":{"name":"c","packages":[{"name":"p","services":[{"name":"s","structures":[]}]}]}}})",
       "Service attribute lookup for attribute `operations` failed"},
      {Doc(R"({"name":"S"})", ""), "Structures attribute lookup for attribute `fields` failed"},
      {Doc(R"({"fields":[]})", ""), "Structures attribute lookup for attribute `name` failed"},
      {Doc("", R"({"name":"op"})"), "Operations attribute lookup for attribute `params` failed"},
      {Doc("", R"({"name":"op","params":[{"name":"a","type":)" + ok_type + "}]}"),
       "fields attribute metadata doesnot exists or its assertion to map[string]interface failed"},
      {Doc("", R"({"name":"op","params":[{"name":"a","metadata":{}}]})"),
       "fields attribute lookup for attribute `type` failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", R"({"category":"enum"})") + "]}"),
       "Parse TypeInfo detected unknown category"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", R"({"primitive_type":"string"})") + "]}"),
       "Parse TypeInfo Data attribute lookup for attribute `category` failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", R"({"category":"primitive"})") + "]}"),
       "TypeInfo.Primitive attribute primitive_typelookup failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", R"({"category":"user_defined"})") + "]}"),
       "TypeInfo.user_defined attribute user_defined_type_name doesnot exists or assertion to string failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", R"({"category":"generic","generic_type":"Optional"})") +
                   "]}"),
       "Generic.Optional TypeInfo attribute element_type lookup failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" +
                   Field("a", R"({"category":"generic","generic_type":"Map","map_key_type":)" + ok_type + "}") + "]}"),
       "Generic.Map TypeInfo attribute map_value_type lookup failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", ok_type, R"({"HasFieldsOf":{"value":["A",1]}})") + "]}"),
       "fields attribute metadata `HasFieldsOf` value assertion to []string failed"},
      {Doc("", "{\"name\":\"op\",\"params\":[" + Field("a", ok_type, R"({"Resource":{"typeHolder":7}})") + "]}"),
       "fields attribute metadata `Resource` typeHolder assertion to string failed"},
  };
  log::ScopedLogger quiet(std::make_shared<log::MemoryLogger>());
  test::TempDir dir;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto path = dir.Write("f" + std::to_string(i++) + ".json", c.doc);
    ASSERT_TRUE(path);
    auto md = NewApiMetadata({*path}, {});
    ASSERT_FALSE(md);
    EXPECT_EQ(ParserMsg(md.error()), c.msg);
  }
  // The field failure names its field.
  auto field_doc = Doc("", R"({"name":"op","params":[{"name":"spec","type":{}}]})");
  auto err = NewMetamodelParser(info::NewComponentInfo())->Parse(field_doc);
  ASSERT_FALSE(err);
  EXPECT_EQ(errs::As<l10n::RuntimeError>(err.error())->args.at("field name"), "spec");
}

TEST(Metadata, LoaderFailures) {
  auto logger = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger scoped(logger);
  test::TempDir dir;
  auto good = *dir.Write("good.json", Doc("", R"({"name":"op","params":[]})", R"("pkg.svc":{"op":["A"]})"));

  // Two empty lists: nothing to read.
  auto empty = NewApiMetadata({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->ComponentInfo().empty());

  // A missing second file: the read error unchanged, logged with its path.
  std::string missing = (dir.path() / "missing.json").string();
  auto md = NewApiMetadata({good, missing}, {good, missing});
  ASSERT_FALSE(md);
  EXPECT_EQ(ParserMsg(md.error()), "");
  EXPECT_THAT(md.error().Message(), HasSubstr("missing.json"));
  EXPECT_TRUE(logger->Contains(log::Level::kError, "Error reading authorization metadata file " + missing));

  // A privilege file without a metamodel section fails on its name.
  auto priv_only = *dir.Write("priv.json", R"({"privilege":{"component":{"name":"comp"}}})");
  md = NewApiMetadata({good}, {priv_only});
  ASSERT_FALSE(md);
  EXPECT_EQ(ParserMsg(md.error()), "Json Metadata lookup failed to get value of `metamodel`");

  // Invalid JSON: the decoding error is logged, then the name rule fails.
  logger->Clear();
  auto bad = *dir.Write("bad.json", "{\"metamodel\":");
  md = NewApiMetadata({bad}, {});
  ASSERT_FALSE(md);
  EXPECT_EQ(ParserMsg(md.error()), "Json Metadata failed map[sting]interface assertion");
  EXPECT_TRUE(logger->Contains(log::Level::kError, "unexpected end of JSON input"));
}

TEST(Metadata, BrokenPrivilegeSections) {
  log::ScopedLogger quiet(std::make_shared<log::MemoryLogger>());
  struct Case {
    std::string section;  // the privilege member of the document ("" = none)
    std::string msg;      // parser failure message; "" = a decoding error
  } cases[] = {
      {"", "Json Data attribute privilege doesnot exists or assertion to map[string]interface{} failed"},
      {R"("privilege":[])", "Json Data attribute privilege doesnot exists or assertion to map[string]interface{} failed"},
      {R"("privilege":{})", "Json Data attribute privilege.component doesnot exists or assertion to map[string]interface{} failed"},
      {R"("privilege":{"component":{"nodot":{"op":["A"]}}})", "privilege service identifier nodot has no package name"},
      {R"("privilege":{"component":{"pkg.svc":"text"}})", ""},
      {R"("privilege":{"component":{"pkg.svc":{"op":"A"}}})", ""},
      {R"("privilege":{"component":{"pkg.svc":{"op":[1]}}})", ""},
      {R"("privilege":{"component":{"default":{"pkg":[true]}}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    std::string doc = R"({"metamodel":{"component":{"name":"comp","packages":[]}})";
    if (!c.section.empty()) doc += "," + c.section;
    doc += "}";
    auto comp = info::NewComponentInfo();
    auto st = NewPrivilegeParser(comp)->Parse(doc);
    ASSERT_FALSE(st);
    if (c.msg.empty()) {
      EXPECT_THAT(st.error().Message(), HasSubstr("json: cannot unmarshal"));
    } else {
      EXPECT_EQ(ParserMsg(st.error()), c.msg);
    }
    EXPECT_TRUE(comp->PackageMap().empty());
  }
}

TEST(Metadata, MetamodelDetails) {
  std::string structures =
      "{\"name\":\"Spec\",\"fields\":[" +
      Field("cluster", kStr, R"({"Resource":{"value":"ClusterComputeResource","typeHolder":"kind"},"Other":{}})") + "," +
      Field("arr", kStr, R"({"Resource":{"value":["x"]},"HasFieldsOf":{"value":["A","B"]}})") + "," +
      Field("one", R"({"category":"primitive","primitive_type":"DYNAMIC_STRUCTURE"})", R"({"HasFieldsOf":{"value":"A"}})") +
      "," + Field("self", User("Spec")) + "," + Field("later", User("Later")) + "," +
      Field("odd", R"({"category":"primitive","primitive_type":"uuid"})") + "," +
      Field("tuple", R"({"category":"generic","generic_type":"Tuple"})") + "," +
      Field("map", R"({"category":"generic","generic_type":"Map","map_key_type":)" + std::string(kStr) +
                       R"(,"map_value_type":)" + User("Spec") + "}") +
      "]},{\"name\":\"Later\",\"fields\":[]}";
  auto comp = info::NewComponentInfo();
  auto st = NewMetamodelParser(comp)->Parse(Doc(structures, R"({"name":"op","params":[]})"));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(comp->Identifier(), "comp");
  auto svc = comp->PackageInfo("pkg")->ServiceInfo("pkg.svc");
  auto spec = svc->StructureInfo("Spec");
  ASSERT_TRUE(spec);

  auto cluster = spec->FieldInfo("cluster");
  EXPECT_EQ(cluster->IdentifierType(), "ClusterComputeResource");
  EXPECT_EQ(cluster->IdentifierTypeHolder(), "kind");
  EXPECT_TRUE(cluster->IsIdentifierPolymorphic());
  auto string_type = std::dynamic_pointer_cast<info::PrimitiveTypeInfo>(cluster->TypeInfo());
  ASSERT_TRUE(string_type);
  EXPECT_EQ(string_type->PrimitiveType(), info::kString);
  EXPECT_EQ(string_type->Name(), "");

  auto arr = spec->FieldInfo("arr");
  EXPECT_EQ(arr->IdentifierType(), "");
  EXPECT_FALSE(arr->IsIdentifierPolymorphic());
  EXPECT_THAT(arr->HasFieldsOfTypeNames(), ElementsAre("A", "B"));
  EXPECT_THAT(spec->FieldInfo("one")->HasFieldsOfTypeNames(), ElementsAre("A"));

  auto self = std::dynamic_pointer_cast<info::UserDefinedTypeInfo>(spec->FieldInfo("self")->TypeInfo());
  EXPECT_EQ(self->StructureInfo(), spec.get());
  auto later = std::dynamic_pointer_cast<info::UserDefinedTypeInfo>(spec->FieldInfo("later")->TypeInfo());
  EXPECT_EQ(later->StructureInfo(), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<info::PrimitiveTypeInfo>(spec->FieldInfo("odd")->TypeInfo())->PrimitiveType(), 0);
  auto tuple = std::dynamic_pointer_cast<info::GenericTypeInfo>(spec->FieldInfo("tuple")->TypeInfo());
  EXPECT_FALSE(tuple->IsMap() || tuple->IsList() || tuple->IsOptional() || tuple->IsSet());
  EXPECT_EQ(tuple->ElementType(), nullptr);
  auto map = std::dynamic_pointer_cast<info::GenericTypeInfo>(spec->FieldInfo("map")->TypeInfo());
  EXPECT_TRUE(map->IsMap());
  EXPECT_TRUE(map->MapValueType());

  // A second document of the same component adds a service; a structure of the same name replaces.
  std::string second = R"({"metamodel":{"component":{"name":"comp","packages":[{"name":"pkg","services":[)"
                       R"({"name":"pkg.svc","structures":[{"name":"Spec","fields":[]}],"operations":[]},)"
                       R"({"name":"pkg.other","structures":[],"operations":[]}]}]}}})";
  ASSERT_TRUE(NewMetamodelParser(comp)->Parse(second));
  EXPECT_THAT(comp->PackageInfo("pkg")->ListServiceInfo(), ElementsAre("pkg.other", "pkg.svc"));
  EXPECT_TRUE(svc->StructureInfo("Spec")->FieldInfoMap().empty());
  // The replaced structure is still alive for the references to it.
  EXPECT_EQ(self->StructureInfo()->Identifier(), "Spec");
  EXPECT_TRUE(svc->OperationInfo("op"));
}

TEST(Metadata, PrivilegesAndParameterPrivileges) {
  std::string structures =
      "{\"name\":\"Tags\",\"fields\":[" + Field("tag", kStr, R"({"Resource":{"value":"Tag"}})") + "]}," +
      "{\"name\":\"Spec\",\"fields\":[" + Field("cluster", kStr, R"({"Resource":{"value":"ClusterComputeResource"}})") +
      "," + Field("tags", kStr, R"({"Resource":{"value":"Tag","typeHolder":"tag_kind"}})") + "," +
      Field("opt", R"({"category":"generic","generic_type":"Optional","element_type":)" + User("Tags") + "}") + "," +
      Field("map", R"({"category":"generic","generic_type":"Map","map_key_type":)" + std::string(kStr) +
                       R"(,"map_value_type":)" + User("Tags") + "}") +
      "," +
      Field("dyn", R"({"category":"primitive","primitive_type":"STRUCTURE"})", R"({"HasFieldsOf":{"value":"Tags"}})") +
      "," + Field("dyn0", R"({"category":"primitive","primitive_type":"STRUCTURE"})") + "]}";
  std::string ops = "{\"name\":\"enable\",\"params\":[" + Field("spec", User("Spec")) + "," +
                    Field("cluster", kStr, R"({"Resource":{"value":"ClusterComputeResource"}})") + "]}";
  std::string priv =
      R"("default":{"pkg":["System.Read"]},"pkg.svc":{"enable":["A"],"enable.spec.cluster":["B"],"enable.cluster":["C"],)"
      R"("enable.spec.tags#key":["D"],"enable.spec#key.cluster":["E"],"enable.spec.opt.tag":["F"],)"
      R"("enable.spec.map.tag":["G"],"enable.spec.dyn.tag":["H"],"ghost.x":["Z"]})";
  std::string doc = Doc(structures, ops, priv);

  auto logger = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger scoped(logger);
  auto comp = info::NewComponentInfo();
  ASSERT_TRUE(NewMetamodelParser(comp)->Parse(doc));
  ASSERT_TRUE(NewPrivilegeParser(comp)->Parse(doc));

  auto pkg = comp->PackageInfo("pkg");
  EXPECT_THAT(pkg->Privileges(), ElementsAre("System.Read"));
  auto svc = pkg->ServiceInfo("pkg.svc");
  auto enable = svc->OperationInfo("enable");
  EXPECT_THAT(enable->Privileges(), ElementsAre("A"));
  ASSERT_EQ(enable->PrivilegeInfo().size(), 7u);
  // A path entry of an operation the metamodel does not have makes the operation.
  auto ghost = svc->OperationInfo("ghost");
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->PrivilegeInfo().at(0)->PropertyPath(), "x");

  // The structure index of the provider: every structure of the service.
  OperationMetadataParser omp("operation-input", enable, &svc->StructureInfoMap());
  auto result = omp.GeneratePrivilegeInfo();
  ASSERT_TRUE(result) << result.error().Message();
  const ParamPrivilegeMap& m = *result;
  auto entry = [&](const std::string& key, std::size_t i) { return m.at(key).at(i); };

  EXPECT_EQ(m.at("Spec").size(), 2u);  // cluster (B) and cluster through spec#key (E)
  EXPECT_EQ(entry("Spec", 0)->ParamName(), "cluster");
  EXPECT_EQ(entry("Spec", 0)->ResourceType(), "ClusterComputeResource");
  EXPECT_EQ(entry("operation-input", 0)->ParamName(), "cluster");
  EXPECT_THAT(entry("operation-input", 0)->Privileges(), ElementsAre("C"));
  EXPECT_EQ(entry("Spec-tags#key", 0)->ParamName(), "key");
  EXPECT_EQ(entry("Spec-tags#key", 0)->ResourceType(), "Tag");
  EXPECT_EQ(entry("Spec-tags#key", 0)->ResourceTypeHolder(), "tag_kind");
  // Optional, map and STRUCTURE with one HasFieldsOf name all lead into Tags.
  ASSERT_EQ(m.at("Tags").size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entry("Tags", i)->ResourceType(), "Tag");
  std::vector<std::string> tag_privs;
  for (auto& e : m.at("Tags")) tag_privs.push_back(e->Privileges().at(0));
  std::sort(tag_privs.begin(), tag_privs.end());
  EXPECT_THAT(tag_privs, ElementsAre("F", "G", "H"));
  EXPECT_TRUE(logger->Contains(log::Level::kError, "'#key' is only supported at the end, detected: spec#key.cluster"));

  // An operation without path entries: an empty result.
  auto plain = info::NewOperationInfo();
  auto none = OperationMetadataParser("operation-input", plain, &svc->StructureInfoMap()).GeneratePrivilegeInfo();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Paths that do not resolve fail the whole result (never skipped).
  for (std::string path : {"spec.nosuch", "nosuch.cluster", "spec.dyn0.tag", "spec.cluster.deeper"}) {
    SCOPED_TRACE(path);
    auto op = info::NewOperationInfo();
    for (auto& [n, f] : enable->FieldInfoMap()) op->SetFieldInfo(n, f);
    auto pi = info::NewPrivilegeInfo();
    pi->SetPropertyPath(path);
    pi->SetPrivileges({"X"});
    op->AddPrivilegeInfo(pi);
    auto r = OperationMetadataParser("operation-input", op, &svc->StructureInfoMap()).GeneratePrivilegeInfo();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), HasSubstr("privilege path " + path + " does not resolve"));
  }
  EXPECT_TRUE(logger->Contains(log::Level::kError, "No values for hasFieldsOfTypeNames detected"));

  // A second document: the plain list replaces, path entries add up.
  ASSERT_TRUE(NewPrivilegeParser(comp)->Parse(Doc("", "", R"("pkg.svc":{"enable":["A2"],"enable.cluster":["C2"]})")));
  EXPECT_THAT(enable->Privileges(), ElementsAre("A2"));
  EXPECT_EQ(enable->PrivilegeInfo().size(), 8u);
  EXPECT_EQ(GetPackageName("a.b.c"), "a.b");
  EXPECT_EQ(GetPackageName("abc"), "");
}

}  // namespace
}  // namespace zt::rellumrt::metadata
