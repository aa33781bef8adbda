// https against a server whose certificate no public root vouches for: the handshake must fail on the
// client's side, as a transport failure.

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/roots.hpp"

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Deleter<SSL_free>>;

// A self-signed certificate for "localhost", made fresh for the test.
std::pair<Key, Certificate> self_signed() {
    // EVP_EC_gen makes a P-256 key. If it fails, the key stays empty, which the test checks before
    // using it.
    Key key(EVP_EC_gen("P-256"));
    Certificate cert(X509_new());
    // The value 2 selects X.509 version 3, the version that allows the subject-alternative-name
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The certificate is valid from one minute ago until one hour from now. That keeps its dates
    // in range, so the client can only refuse it for its issuer.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    // Making the issuer the same name as the subject, and signing with the certificate's own key
    // below, makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is given as both issuer and subject, so any extension that refers to the
    // issuer resolves to this same certificate.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {std::move(key), std::move(cert)};
}

// The server thread fills this in and the test reads it. Reads happen only after server.join(), so
// the thread's writes are complete by then.
struct Handshake {
    std::string server_name;
    int reason = 0; // why the server's side of the handshake failed
    // The protocol version of the server's session, recorded whether or not the handshake
    // succeeded.
    int version = 0;
};

// A server-name callback that stores the name the client sent, or an empty string if it sent none.
// Returning OK lets the handshake go on in either case.
int remember_name(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    static_cast<Handshake*>(arg)->server_name = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

TEST(Tls, AServerWithoutAPublicRootIsATransportFailure) {
    // These checks show that the client's bundled roots are loaded. A refusal then comes from the
    // certificate chain, not from an empty trust store.
    ASSERT_GT(api::root_certificate_count(), 100u);
    ASSERT_NE(api::root_certificates().find("-----BEGIN CERTIFICATE-----"), std::string::npos);

    auto [key, cert] = self_signed();
    ASSERT_TRUE(key && cert);
    Context context(SSL_CTX_new(TLS_server_method()));
    ASSERT_TRUE(SSL_CTX_use_certificate(context.get(), cert.get()) == 1 &&
                SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1);
    Handshake handshake;
    SSL_CTX_set_tlsext_servername_callback(context.get(), remember_name);
    SSL_CTX_set_tlsext_servername_arg(context.get(), &handshake);

    // The address is zeroed, so the port is 0 and the kernel picks a free loopback port.
    // getsockname then reads that port back into address.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);

    // The server thread takes exactly one connection. If the handshake fails, it records the
    // reason code of the last queued OpenSSL error, then clears the thread's error queue and
    // closes the socket.
    std::thread server([&] {
        const int fd = accept(listener, nullptr, nullptr);
        Session ssl(SSL_new(context.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            handshake.reason = ERR_GET_REASON(ERR_peek_last_error());
        }
        handshake.version = SSL_version(ssl.get());
        ERR_clear_error();
        close(fd);
    });

    // The environment lookup supplies only the API URL, pointing at the test's own port, and
    // answers every other name with nothing. The handshake never completes, so the logout call has
    // no HTTP answer to return.
    auto result = api::Api::create(
                      [&](const std::string& name) -> std::optional<std::string> {
                          if (name == "TALKMERE_API_URL") {
                              return "https://localhost:" + std::to_string(port);
                          }
                          return std::nullopt;
                      },
                      {std::chrono::seconds(10)})
                      .request<api::Json>("/api/logout", "t", api::Json::object());
    // Joining first makes sure the server thread has finished writing handshake before the
    // expectations read it.
    server.join();
    close(listener);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "无法连接聊天服务。请检查后端是否已启动。");
    // Status 0 means no HTTP status was ever received, which is how the client marks a transport
    // failure.
    EXPECT_EQ(result.error().status, 0);
    // The client sent the host name, offered TLS 1.3 and refused the certificate itself.
    EXPECT_EQ(handshake.server_name, "localhost");
    EXPECT_EQ(handshake.version, TLS1_3_VERSION);
    // The server records an unknown-CA alert as its failure reason, which means the client is the
    // side that aborted the handshake.
    EXPECT_EQ(handshake.reason, SSL_R_TLSV1_ALERT_UNKNOWN_CA);
}

} // namespace
