// A logged-in simulator test that watches objects over HTTPS: filters on the session's property
// collector, one WaitForUpdatesEx at a time, and the changes an update set carries per object.
// Watching<Base> adds that to any logged-in fixture; UpdatesTest is it on the plain one.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/trel25/methods/calls.h"

namespace zt::trelkit::simulator {

template <class Base>
class Watching : public Base {
 protected:
  // A filter of spec on the session's collector.
  Result<MOR> NewFilter(const xml::Value& spec, bool partialUpdates = false) {
    types::CreateFilter req{.This = kPropertyCollectorRef,
                            .Spec = types::PropertyFilterSpec::ReadSlots(spec),
                            .PartialUpdates = partialUpdates};
    ZT_TRY(xml::Value res, trel25::methods::CreateFilter(zt::Context::Background(), *this->client, req.ToValue()));
    return RefField(res, "Returnval");
  }

  // One WaitForUpdatesEx from version (waiting up to maxWait seconds); the update set, none
  // when the wait ended without one. The version moves on to the answer's.
  Result<std::optional<xml::Value>> Next(std::optional<int32_t> maxWait = 10) {
    types::WaitForUpdatesEx req;
    req.This = kPropertyCollectorRef;
    req.Version = version;
    if (maxWait) req.Options = types::WaitOptions{.MaxWaitSeconds = *maxWait, .MaxObjectUpdates = 0};
    ZT_TRY(xml::Value res, trel25::methods::WaitForUpdatesEx(zt::Context::Background(), *this->client, req.ToValue()));
    const xml::Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return std::optional<xml::Value>();
    version = rv->Elem()->FieldByName("Version")->Str();
    return std::optional<xml::Value>(rv->Elem()->Clone());
  }

  // One property change of an update set.
  struct Change {
    std::string kind;  // of the object update: "enter", "modify", "leave"
    std::string name, op;
    const xml::Value* val = nullptr;  // what the change holds (null when it holds nothing)
  };
  // The changes that the update set us carries for obj, in order.
  static std::vector<Change> ChangesOf(const xml::Value& us, const MOR& obj) {
    std::vector<Change> out;
    for (const xml::Value& pfu : us.FieldByName("FilterSet")->Items()) {
      for (const xml::Value& ou : pfu.FieldByName("ObjectSet")->Items()) {
        if (MOR::ReadSlots(*ou.FieldByName("Obj")) != obj) continue;
        std::string kind = ou.FieldByName("Kind")->Str();
        if (ou.FieldByName("ChangeSet")->Items().empty()) out.push_back(Change{kind, "", "", nullptr});
        for (const xml::Value& c : ou.FieldByName("ChangeSet")->Items()) {
          out.push_back(Change{kind, c.FieldByName("Name")->Str(), c.FieldByName("Op")->Str(), Held(*c.FieldByName("Val"))});
        }
      }
    }
    return out;
  }
  // The first change named name for obj (null when none).
  static std::optional<Change> ChangeNamed(const xml::Value& us, const MOR& obj, std::string_view name) {
    for (const Change& c : ChangesOf(us, obj)) {
      if (c.name == name) return c;
    }
    return std::nullopt;
  }

  // Waits (up to the deadline of maxWait seconds per call) until an update set names name for
  // obj; the change, or none when the waits ran dry.
  std::optional<Change> AwaitChange(const MOR& obj, std::string_view name, int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
      Result<std::optional<xml::Value>> us = Next();
      if (!us) {
        ADD_FAILURE() << us.error().Message();
        return std::nullopt;
      }
      if (!*us) continue;
      kept.push_back(std::move(**us));
      if (auto c = ChangeNamed(kept.back(), obj, name)) return c;
    }
    return std::nullopt;
  }

  std::string version;
  // The update sets AwaitChange read (the changes it answers point into them).
  std::deque<xml::Value> kept;
};

using UpdatesTest = Watching<LoggedInTest>;

}  // namespace zt::trelkit::simulator
