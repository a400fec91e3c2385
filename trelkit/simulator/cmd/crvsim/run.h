// crvsim: the management-server simulator as a program, for tests and local runs.
//
//   crvsim -listen 127.0.0.1:0 -tls -state-file /tmp/crvsim.json
//
// On start it writes the state file (JSON, mode 0600): the SOAP URL without user information,
// the login (random per start), the certificate file and its SHA-1 thumbprint when serving TLS.
// It serves until SIGTERM or SIGINT and then exits 0.
//
// With -trust-ca FILE the token and certificate logins are checked: LoginByToken takes only an
// assertion signed by a certificate that chains to the file's CA certificates (and, for
// holder-of-key, a request signed by the confirmed key), LoginExtensionByCertificate only a
// client certificate that chains to them.
//
// With -model FILE it first builds the inventory the JSON model describes (datastores below
// the datastore root) and starts serving only when that is done; a model that does not read or
// build is reported with the entry it concerns, and the program exits 2 without serving.
//
// Run is the whole program, so that a test program may add endpoints of its own to the simulator
// (sim::RegisterEndpoint before it calls Run) and otherwise be crvsim.
#pragma once

namespace zt::trelkit::simulator::cmd {

// crvsim's command line: serves until SIGTERM or SIGINT; the exit status.
int Run(int argc, char** argv);

}  // namespace zt::trelkit::simulator::cmd
