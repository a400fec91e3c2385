#include "trelkit/object/datastore.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/common/escape.h"
#include "platform/io/string_reader.h"
#include "testing/soappeer/soappeer.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object {
namespace datastore_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace dstest = ::zt::trelkit::simulator::dstest;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace pctest = ::zt::trelkit::property::pctest;

using TextReader = platform::io::StringReader;

std::string ReadAll(platform::io::Reader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    platform::io::ReadResult rr = r.Read(buf);
    out.append(buf, rr.n);
    if (rr.err) return out;
  }
}

// A management-API client over a SOAP client of that URL that never talks to a server.
trel25::ClientPtr OfflineClient(std::string_view url, std::string api_type = "CorvelHub") {
  auto c = std::make_shared<trel25::Client>();
  c->Client = trel25::soap::NewClient(testpeer::MustURL(url), false);
  c->RoundTripper = c->Client;
  c->ServiceContent.About.ApiType = std::move(api_type);
  return c;
}

Datastore NamedDatastore(const trel25::ClientPtr& c, std::string path, std::string dcPath = "") {
  Datastore ds = NewDatastore(c, {"Datastore", "datastore-1"});
  ds.SetInventoryPath(std::move(path));
  ds.DatacenterPath = std::move(dcPath);
  return ds;
}

TEST(DatastoreURLTest, PathsAndFileServiceURLs) {
  trel25::ClientPtr c = OfflineClient("https://user:secret@server:8443/sdk?x=1#frag");
  Datastore ds = NamedDatastore(c, "/dc1/datastore/ds1");
  struct PathCase {
    std::string in, want;
  } paths[] = {
      {"[ds2] x", "[ds2] x"}, {" [ds1]  x ", "[ds1] x"}, {"", "[ds1]"}, {"a/b", "[ds1] a/b"}, {"[ds1] a/b", "[ds1] a/b"},
  };
  for (const PathCase& tc : paths)
    EXPECT_EQ(ds.Path(tc.in), tc.want) << tc.in;

  struct URLCase {
    std::string inventory, dcPath, path, want;
  } urls[] = {
      // Only scheme and host of the service URL; the space escaped in the path; an empty
      // dcPath still present.
      {"/dc1/datastore/ds1", "", "dir/a b.txt", "https://server:8443/folder/dir/a%20b.txt?dcPath=&dsName=ds1"},
      {"/dc 1/datastore/ds&1/", "/dc 1", "f", "https://server:8443/folder/f?dcPath=%2Fdc+1&dsName=ds%261"},
      {"", "", "", "https://server:8443/folder/?dcPath=&dsName="},
  };
  for (const URLCase& tc : urls) {
    Datastore d = NamedDatastore(c, tc.inventory, tc.dcPath);
    EXPECT_EQ(platform::url::String(d.NewURL(tc.path)), tc.want) << tc.path;
    EXPECT_EQ(platform::url::String(test::Must(d.URL(Context::Background(), nullptr, tc.path))), tc.want);
  }
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "."}, {"///", "/"}, {"a/b/", "b"}, {"a", "a"}, {"/a/b.txt", "b.txt"}})
    EXPECT_EQ(PathBase(in), want) << in;
  EXPECT_EQ(DatastoreNoSuchDirectoryError({"stat", "[ds1] dir"}).Text(), "cannot stat '[ds1] dir': No such directory");
  EXPECT_EQ(DatastoreNoSuchFileError({"stat", "[ds1] dir/file"}).Text(), "cannot stat '[ds1] dir/file': No such file");
}

// Datastores of the simulator over HTTPS: transfers through "/folder/", hosts, type, tickets.
class DatastoreSimTest : public dstest::DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    ref = test::Must(CreateLocal(h1, "ds1", Dir("ds1")));
    ds = NewDatastore(client, ref);
    ds.SetInventoryPath("/dc1/datastore/ds1");
    ds.DatacenterPath = "/dc1";
  }

  MOR ref;
  Datastore ds;
};

TEST_F(DatastoreSimTest, UploadsAndDownloadsGoThroughTheFileService) {
  const Context ctx = Context::Background();
  TextReader body("hello datastore\n");
  test::MustOk(ds.Upload(ctx, body, "dir/a b.txt"));
  EXPECT_EQ(test::ReadFile(root + "/ds1/dir/a b.txt"), "hello datastore\n");

  soap::DownloadStream got = test::Must(ds.Download(ctx, "dir/a b.txt"));
  EXPECT_EQ(got.ContentLength, 16);
  EXPECT_EQ(ReadAll(*got.Body), "hello datastore\n");
  test::MustOk(got.Body->Close());

  // Local files both ways.
  std::string local = test::Must(tmp.Write("local.bin", std::string(70000, 'z')));
  test::MustOk(ds.UploadFile(ctx, local, "vm-1/pkg.bin"));
  std::string back = (tmp.path() / "back.bin").string();
  test::MustOk(ds.DownloadFile(ctx, "vm-1/pkg.bin", back));
  EXPECT_EQ(test::ReadFile(back), std::string(70000, 'z'));

  // A missing file fails with the URL and the status line; the caller's options stay as they were.
  soap::Download opts = soap::DefaultDownload();
  auto missing = ds.Download(ctx, "no-such-file", &opts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("download(https://")) << missing.error().Message();
  EXPECT_TRUE(missing.error().Message().ends_with("/folder/no-such-file?dcPath=%2Fdc1&dsName=ds1): 404 Not Found"))
      << missing.error().Message();
  EXPECT_FALSE(opts.Ticket.has_value());

  // An upload the server does not accept is an error (a second POST of an existing file).
  soap::Upload post = soap::DefaultUpload();
  post.Method = "POST";
  TextReader again("x");
  Status refused = ds.Upload(ctx, again, "dir/a b.txt", &post);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with("409")) << refused.error().Message();
}

TEST_F(DatastoreSimTest, HostsTypeAndBrowser) {
  const Context ctx = Context::Background();
  std::vector<HostSystem> hosts = test::Must(ds.AttachedHosts(ctx));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Reference(), h1);
  EXPECT_EQ(hosts[0].InventoryPath, "");

  object::ComputeResource cr = NewComputeResource(client, DatastoreFixture::ComputeResource(h1));
  cr.SetInventoryPath("/dc1/host/h1.example");
  std::vector<HostSystem> clusterHosts = test::Must(ds.AttachedClusterHosts(ctx, cr));
  ASSERT_EQ(clusterHosts.size(), 1u);
  EXPECT_EQ(clusterHosts[0].InventoryPath, "/dc1/host/h1.example/h1.example");

  EXPECT_EQ(test::Must(ds.Type(ctx)), "OTHER");
  HostDatastoreBrowser b = test::Must(ds.Browser(ctx));
  EXPECT_EQ(b.Reference().Type, "HostDatastoreBrowser");
  EXPECT_EQ(b.Client(), client);

  // A mount that is read-only, not mounted or not accessible leaves the host out, as does a host
  // that is not connected.
  struct Case {
    std::string what;
    std::function<void(xml::Value& mountInfo)> change;
  } cases[] = {
      {"read-only", [](xml::Value& mi) { mi.FieldByName("AccessMode")->SetStr("readOnly"); }},
      {"not mounted", [](xml::Value& mi) { mi.FieldByName("Mounted")->Fill().SetBool(false); }},
      {"mounted absent", [](xml::Value& mi) { mi.FieldByName("Mounted")->SetNil(); }},
      {"not accessible", [](xml::Value& mi) { mi.FieldByName("Accessible")->Fill().SetBool(false); }},
  };
  for (const Case& tc : cases) {
    sim::ObjectPtr obj = sim::Map().Get(ref);
    xml::Value saved;
    auto ictx = sim::Context::New();
    sim::Map().WithLock(*ictx, *obj, [&] {
      xml::Value& mount = sim::Field(obj->Mo(), "Host")->MutableItems()[0];
      saved = mount.Clone();
      tc.change(*mount.FieldByName("MountInfo"));
    });
    EXPECT_TRUE(test::Must(ds.AttachedHosts(ctx)).empty()) << tc.what;
    sim::Map().WithLock(*ictx, *obj, [&] { sim::Field(obj->Mo(), "Host")->MutableItems()[0] = saved; });
  }
  EXPECT_EQ(test::Must(ds.AttachedHosts(ctx)).size(), 1u);
}

TEST_F(DatastoreSimTest, AServiceTicketServesOneTransferWithoutTheSession) {
  const Context ctx = Context::Background();
  TextReader body("ticketed");
  test::MustOk(ds.Upload(ctx, body, "t.txt"));

  // With a host in the context the ticket is taken whatever the switches say; the simulator's
  // hosts have their management address on the loopback (the URL then has no port).
  Context hctx = ds.HostContext(ctx, NewHostSystem(client, h1));
  TicketedURL t = test::Must(ds.ServiceTicket(hctx, "t.txt", "GET"));
  EXPECT_EQ(t.URL.host, "127.0.0.1");
  EXPECT_EQ(t.URL.raw_query, "dsName=ds1");
  ASSERT_TRUE(t.Ticket.has_value());
  EXPECT_EQ(t.Ticket->name, "brannix_cgi_ticket");
  EXPECT_FALSE(t.Ticket->value.empty());

  // The ticket alone, from a client without a session, reads the file once.
  trel25::soap::ClientPtr anon = NewSoapClient()->Client;
  soap::URL u = t.URL;
  u.host = client->Client->URL().host;
  soap::Download d = soap::DefaultDownload();
  d.Ticket = t.Ticket;
  soap::DownloadStream got = test::Must(anon->Download(ctx, u, d));
  EXPECT_EQ(ReadAll(*got.Body), "ticketed");
  auto reused = anon->Download(ctx, u, d);
  ASSERT_FALSE(reused.has_value());
  EXPECT_TRUE(reused.error().Message().ends_with("401 Unauthorized")) << reused.error().Message();

  // Without a host and with the switch off, no ticket is asked for.
  TicketedURL plain = test::Must(ds.ServiceTicket(ctx, "t.txt", "GET"));
  EXPECT_FALSE(plain.Ticket.has_value());
  EXPECT_EQ(plain.URL.host, client->Client->URL().host);
  EXPECT_EQ(plain.URL.raw_query, "dcPath=%2Fdc1&dsName=ds1");
}

// Answers the simulator does not give: management addresses, ticket host names and thumbprints,
// the exact requests of transfers, and datastore searches.
class DatastorePeerTest : public testpeer::PeerFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(typereg::InitTypeRegistry()); }

  void Start(std::string_view query = "", std::string api_type = "CorvelHub") {
    peer_ = std::make_unique<peer::Peer>(test::Must(peer::Peer::Start()));
    client_ = testpeer::NewSoapClient(*peer_, dir_, "/sdk" + std::string(query));
    client_->Namespace = "urn:trel25";
    client_->Version = "8.0.3.0";
    peer_->Expect(testpeer::ServiceContentStep({.api_type = std::move(api_type)}));
    c = test::Must(trel25::NewClient(Context::Background(), client_));
    ds = NamedDatastore(c, "/dc1/datastore/ds1", "/dc1");
  }

  static peer::Step Retrieve(const std::string& contents) {
    return peer::Call("RetrieveProperties",
                      peer::SoapReply("<RetrievePropertiesResponse xmlns=\"urn:trel25\" "
                                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                                      contents + "</RetrievePropertiesResponse>"));
  }

  // The host's virtual-NIC configuration with one management address.
  static peer::Step NetConfig(const std::string& address) {
    return Retrieve(fmt::format(
        "<returnval><obj type=\"HostSystem\">host-1</obj><propSet><name>config.virtualNicManagerInfo.netConfig</name>"
        "<val xsi:type=\"ArrayOfVirtualNicManagerNetConfig\"><VirtualNicManagerNetConfig><nicType>management</nicType>"
        "<multiSelectAllowed>true</multiSelectAllowed><candidateVnic><device>hvk0</device><key>k0</key>"
        "<portgroup>pg</portgroup><spec><ip><dhcp>false</dhcp><ipAddress>{}</ipAddress></ip></spec></candidateVnic>"
        "<selectedVnic>k0</selectedVnic></VirtualNicManagerNetConfig></val></propSet></returnval>",
        address));
  }

  static peer::Step Ticket(const std::string& hostName, const std::string& thumbprint) {
    return peer::Call("AcquireGenericServiceTicket",
                      peer::SoapReply(fmt::format("<AcquireGenericServiceTicketResponse xmlns=\"urn:trel25\"><returnval>"
                                                  "<id>ticket-7</id><hostName>{}</hostName><sslThumbprint>{}"
                                                  "</sslThumbprint></returnval></AcquireGenericServiceTicketResponse>",
                                                  hostName, thumbprint)));
  }

  trel25::ClientPtr c;
  Datastore ds;
};

TEST_F(DatastorePeerTest, TicketURLsTakeTheHostAddressOrTheTicketsHostName) {
  struct Case {
    std::string query, address, hostName, wantHost;
  } cases[] = {
      {"", "10.0.0.7", "quarn-7.example", "10.0.0.7"},
      // IPv6 addresses are bracketed in the URL.
      {"", "fd00::2", "", "[fd00::2]"},
      {"?TRELKIT_USE_SERVICE_TICKET_HOSTNAME=1", "10.0.0.7", "quarn-7.example", "quarn-7.example"},
      {"?TRELKIT_USE_SERVICE_TICKET_HOSTNAME=true", "10.0.0.7", "quarn-7.example", "quarn-7.example"},
      {"?TRELKIT_USE_SERVICE_TICKET_HOSTNAME=TRUE", "10.0.0.7", "quarn-7.example", "10.0.0.7"},
      // An empty or unconfigured host name keeps the address.
      {"?TRELKIT_USE_SERVICE_TICKET_HOSTNAME=1", "10.0.0.7", "", "10.0.0.7"},
      {"?TRELKIT_USE_SERVICE_TICKET_HOSTNAME=1", "10.0.0.7", "localhost.localdomain", "10.0.0.7"},
  };
  for (const Case& tc : cases) {
    Start(tc.query);
    peer_->Expect(NetConfig(tc.address));
    peer_->Expect(Ticket(tc.hostName, "AA:BB"));
    Context hctx = ds.HostContext(Context::Background(), NewHostSystem(c, {"HostSystem", "host-1"}));
    TicketedURL t = test::Must(ds.ServiceTicket(hctx, "dir/f.txt", "PUT"));
    EXPECT_EQ(t.URL.host, tc.wantHost) << tc.query << " " << tc.address;
    EXPECT_EQ(platform::url::String(t.URL), "https://" + tc.wantHost + "/folder/dir/f.txt?dsName=ds1");
    ASSERT_TRUE(t.Ticket.has_value());
    EXPECT_EQ(t.Ticket->value, "ticket-7");
    EXPECT_EQ(client_->Thumbprint(tc.wantHost), "AA:BB");

    std::vector<peer::Recorded> reqs = peer_->Requests();
    const std::string& spec = reqs.back().body;
    std::string addressHost = tc.address.find(':') != std::string::npos ? "[" + tc.address + "]" : tc.address;
    EXPECT_NE(spec.find("<method>httpPut</method>"), std::string::npos) << spec;
    EXPECT_NE(spec.find("<url>https://" + addressHost + "/folder/dir/f.txt?dsName=ds1</url>"), std::string::npos)
        << spec;
    EXPECT_NE(spec.find("SessionManagerHttpServiceRequestSpec"), std::string::npos) << spec;
    EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
  }
}

TEST_F(DatastorePeerTest, TransfersWithoutATicketSendNoTicketCookie) {
  // The switch counts only on a management server and only for "1" or "true".
  struct Case {
    std::string query, apiType;
  } cases[] = {{"", "CorvelHub"}, {"?TRELKIT_USE_SERVICE_TICKET=yes", "CorvelHub"},
               {"?TRELKIT_USE_SERVICE_TICKET=1", "HostAgent"}};
  for (const Case& tc : cases) {
    Start(tc.query, tc.apiType);
    peer_->Serve("PUT", "/folder/up.txt", peer::Plain(201));
    soap::Upload opts = soap::DefaultUpload();
    opts.Ticket = soap::Cookie{.name = "brannix_cgi_ticket", .value = "stale"};
    TextReader body("abc");
    test::MustOk(ds.Upload(Context::Background(), body, "up.txt", &opts));
    std::vector<peer::Recorded> reqs = peer_->Requests();
    const peer::Recorded& put = reqs.back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.raw_query, "dcPath=%2Fdc1&dsName=ds1");
    EXPECT_EQ(put.body, "abc");
    EXPECT_FALSE(put.Cookie("brannix_cgi_ticket").has_value()) << tc.query;
    EXPECT_EQ(opts.Ticket->value, "stale");  // the caller's record is not changed
  }
}

TEST_F(DatastorePeerTest, TheTicketSwitchWithoutMountsFails) {
  Start("?TRELKIT_USE_SERVICE_TICKET=true");
  peer_->Expect(Retrieve("<returnval><obj type=\"Datastore\">datastore-1</obj></returnval>"));
  TextReader body("abc");
  Status st = ds.Upload(Context::Background(), body, "up.txt");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "object references is empty");
}

TEST_F(DatastorePeerTest, StatSearchesTheDirectoryForTheLastElement) {
  auto search = [&](const std::string& finalInfo) {
    peer_->Expect(Retrieve("<returnval><obj type=\"Datastore\">datastore-1</obj><propSet><name>browser</name>"
                           "<val type=\"HostDatastoreBrowser\" xsi:type=\"ManagedObjectReference\">browser-1</val>"
                           "</propSet></returnval>"));
    peer_->Expect(peer::Call("SearchDatastore_Task",
                             peer::SoapReply("<SearchDatastore_TaskResponse xmlns=\"urn:trel25\"><returnval "
                                             "type=\"Task\">task-1</returnval></SearchDatastore_TaskResponse>")));
    peer_->Expect(pctest::CreateCollectorStep());
    peer_->Expect(pctest::CreateFilterStep());
    peer_->Expect(peer::Call(
        "WaitForUpdatesEx",
        peer::SoapReply(fmt::format(
            "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<returnval><version>1</version><filterSet><filter type=\"PropertyFilter\">f-1</filter><objectSet>"
            "<kind>modify</kind><obj type=\"Task\">task-1</obj><changeSet><name>info</name><op>assign</op>"
            "<val xsi:type=\"TaskInfo\"><key>task-1</key><task type=\"Task\">task-1</task>{}<cancelled>false"
            "</cancelled><cancelable>false</cancelable></val></changeSet></objectSet></filterSet></returnval>"
            "</WaitForUpdatesExResponse>",
            finalInfo))));
    peer_->Expect(pctest::DestroyCollectorStep());
  };
  Start();
  const Context ctx = Context::Background();

  // Found: the first entry of the result.
  search("<state>success</state><result xsi:type=\"HostDatastoreBrowserSearchResults\"><folderPath>[ds1] dir"
         "</folderPath><file xsi:type=\"FileInfo\"><path>file</path><fileSize>42</fileSize></file></result>");
  xml::Value info = test::Must(ds.Stat(ctx, "dir/file"));
  EXPECT_EQ(info.Type(), &tdesc::FileInfo);
  EXPECT_EQ(info.FieldByName("Path")->Str(), "file");
  EXPECT_EQ(info.FieldByName("FileSize")->Int(), 42);
  std::vector<peer::Recorded> reqs = peer_->Requests();
  const std::string* body = nullptr;
  for (const peer::Recorded& r : reqs)
    if (r.BodyElement() == "SearchDatastore_Task") body = &r.body;
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->find("<datastorePath>[ds1] dir</datastorePath>"), std::string::npos) << *body;
  EXPECT_NE(body->find("<matchPattern>file</matchPattern>"), std::string::npos) << *body;
  EXPECT_NE(body->find("<fileOwner>true</fileOwner>"), std::string::npos) << *body;
  EXPECT_EQ(body->find("<query"), std::string::npos) << *body;

  // A missing directory.
  search("<state>error</state><error><fault xsi:type=\"FileNotFound\"><file>[ds1] dir</file></fault>"
         "<localizedMessage>File [ds1] dir was not found</localizedMessage></error>");
  auto noDir = ds.Stat(ctx, "dir/file");
  ASSERT_FALSE(noDir.has_value());
  EXPECT_EQ(noDir.error().Message(), "cannot stat '[ds1] dir': No such directory");
  const DatastoreNoSuchDirectoryError* de = errors::As<DatastoreNoSuchDirectoryError>(noDir.error());
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->subject, "[ds1] dir");

  // A directory without the file.
  search("<state>success</state><result xsi:type=\"HostDatastoreBrowserSearchResults\"><folderPath>[ds1] dir"
         "</folderPath></result>");
  auto noFile = ds.Stat(ctx, "dir/file");
  ASSERT_FALSE(noFile.has_value());
  EXPECT_EQ(noFile.error().Message(), "cannot stat '[ds1] dir/file': No such file");
  EXPECT_NE(errors::As<DatastoreNoSuchFileError>(noFile.error()), nullptr);

  // Another fault comes back as the task error.
  search("<state>error</state><error><fault xsi:type=\"NoPermission\"></fault>"
         "<localizedMessage>Permission to perform this operation was denied.</localizedMessage></error>");
  auto denied = ds.Stat(ctx, "top");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().Message(), "Permission to perform this operation was denied.");
  reqs = peer_->Requests();
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) {
    if (it->BodyElement() != "SearchDatastore_Task") continue;
    EXPECT_NE(it->body.find("<datastorePath>[ds1] .</datastorePath>"), std::string::npos) << it->body;
    EXPECT_NE(it->body.find("<matchPattern>top</matchPattern>"), std::string::npos) << it->body;
    break;
  }
}

}  // namespace
}  // namespace datastore_test
}  // namespace zt::trelkit::object
