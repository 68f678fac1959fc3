#pragma once

// A test PKI made with the openssl command (EC P-256, about 0.1 s in all):
//   ca.pem / ca.key              the test CA that clients trust (SSL_CERT_FILE, CURLOPT_CAINFO)
//   server.pem / server.key      DNS:localhost, IP:127.0.0.1
//   dns-only.pem / .key          DNS:localhost only (wrong for 127.0.0.1)
//   ip-only.pem / .key           IP:127.0.0.1 only, CN "ip-only" (wrong for localhost)
//   other-ca.pem / .key          a second CA that nobody trusts
//   untrusted.pem / .key         DNS:localhost, IP:127.0.0.1, signed by other-ca
#include <memory>
#include <string>

#include "tests/peer/PeerProcess.h"

namespace peers {

class TestPki {
public:
    // Makes the whole set in a new temporary folder; null (reason on stderr) when openssl fails.
    static std::unique_ptr<TestPki> Make() {
        auto pki = std::unique_ptr<TestPki>(new TestPki());
        if (!pki->m_dir.Valid()) return nullptr;
        if (!pki->MakeCa("ca", "Project Test CA") || !pki->Issue("server", "DNS:localhost,IP:127.0.0.1", "ca") ||
            !pki->Issue("dns-only", "DNS:localhost", "ca") || !pki->Issue("ip-only", "IP:127.0.0.1", "ca") ||
            !pki->MakeCa("other-ca", "Other Test CA") ||
            !pki->Issue("untrusted", "DNS:localhost,IP:127.0.0.1", "other-ca")) {
            std::fprintf(stderr, "peers: making the test PKI failed:\n%s\n", Tail(pki->Log()).c_str());
            return nullptr;
        }
        return pki;
    }

    const fs::path& Dir() const { return m_dir.Path(); }
    fs::path Ca() const { return Cert("ca"); }
    fs::path Cert(const std::string& name) const { return Dir() / (name + ".pem"); }
    fs::path Key(const std::string& name) const { return Dir() / (name + ".key"); }

private:
    TestPki() : m_dir("vqpki-") {}
    fs::path Log() const { return Dir() / "openssl.log"; }

    bool MakeCa(const std::string& name, const std::string& cn) {
        return RunCommand({"openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-keyout", Key(name).string(), "-out", Cert(name).string(), "-days", "30",
                           "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"},
                          Log()) == 0;
    }

    bool Issue(const std::string& name, const std::string& altNames, const std::string& ca) {
        const fs::path csr = Dir() / (name + ".csr");
        const fs::path ext = Dir() / (name + ".ext");
        WriteText(ext, "subjectAltName=" + altNames +
                           "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n");
        return RunCommand({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", Key(name).string(), "-out", csr.string(), "-subj", "/CN=" + name},
                          Log()) == 0 &&
               RunCommand({"openssl", "x509", "-req", "-in", csr.string(), "-CA", Cert(ca).string(), "-CAkey",
                           Key(ca).string(), "-CAcreateserial", "-out", Cert(name).string(), "-days", "30",
                           "-extfile", ext.string()},
                          Log()) == 0;
    }

    TempDir m_dir;
};

}  // namespace peers
