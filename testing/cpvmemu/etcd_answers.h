// The JSON answers of `etcdctl ... -w json` for the commands a control-plane VM serves, as the
// service reads them: member and cluster IDs are unsigned 64-bit, and real ones are often above 2^63.
//
//   auto list = Must(json::DecodeText<etcdjson::MemberList>(out.out));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace zt::test::cpvmemu::etcdjson {

namespace json = ::zt::platform::json;

struct Member {
  uint64_t ID = 0;
  std::string Name;
  std::vector<std::string> PeerURLs;
  std::vector<std::string> ClientURLs;
  static constexpr auto JSONFields() {
    return json::Fields("etcd.Member", json::Field("ID", &Member::ID), json::Field("name", &Member::Name),
                        json::Field("peerURLs", &Member::PeerURLs), json::Field("clientURLs", &Member::ClientURLs));
  }
};
struct Header {
  uint64_t ClusterID = 0;
  uint64_t MemberID = 0;
  int64_t RaftTerm = 0;
  static constexpr auto JSONFields() {
    return json::Fields("etcd.Header", json::Field("cluster_id", &Header::ClusterID),
                        json::Field("member_id", &Header::MemberID), json::Field("raft_term", &Header::RaftTerm));
  }
};
struct MemberList {
  Header Head;
  std::vector<Member> Members;
  static constexpr auto JSONFields() {
    return json::Fields("etcd.MemberList", json::Field("header", &MemberList::Head),
                        json::Field("members", &MemberList::Members));
  }
};
struct EndpointStatus {
  std::string Endpoint;
  struct S {
    uint64_t Leader = 0;
    int64_t RaftIndex = 0;
    Header Head;
    static constexpr auto JSONFields() {
      return json::Fields("etcd.Status", json::Field("leader", &S::Leader), json::Field("raftIndex", &S::RaftIndex),
                          json::Field("header", &S::Head));
    }
  } Status;
  static constexpr auto JSONFields() {
    return json::Fields("etcd.EndpointStatus", json::Field("Endpoint", &EndpointStatus::Endpoint),
                        json::Field("Status", &EndpointStatus::Status));
  }
};

}  // namespace zt::test::cpvmemu::etcdjson
