/*
 * Serves fixed answers over TLS with a certificate made afresh for each server. The constructor
 * builds the key, certificate and context, writes the certificate to a temporary PEM file that a
 * client can use as its authority, and only then starts the thread. That thread takes one
 * connection at a time, reads one request, sends the bytes stored for its path and closes. The
 * destructor wakes and joins the thread before removing the file.
 */
#include "TlsAnswerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace alc::test
{
// Owns the OpenSSL objects. The context takes its own references to the certificate and key, so
// the destructor releases all three; the free functions accept null, which covers a make() that
// stopped halfway.
struct TlsAnswerServer::Tls
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* context = nullptr;

    ~Tls()
    {
        SSL_CTX_free(context);
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    bool addExtension(int nid, const char* value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject because it signs itself.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr)
            return false;
        // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
        // worked.
        const bool added = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return added;
    }

    // A self-signed certificate for 127.0.0.1 that is its own authority.
    bool make()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (key == nullptr || cert == nullptr)
            return false;
        // Versions are encoded from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until an hour from now, in seconds relative to the current time.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // Signing comes last because the signature covers the names, dates and extensions set
        // before it. The address is also given as an IP alternative name, which is what clients
        // compare when the URL holds an IP address.
        if (!addExtension(NID_basic_constraints, "critical,CA:TRUE") ||
            !addExtension(NID_key_usage, "critical,keyCertSign,digitalSignature") ||
            !addExtension(NID_subject_alt_name, "IP:127.0.0.1") ||
            X509_sign(cert, key, EVP_sha256()) == 0)
            return false;
        context = SSL_CTX_new(TLS_server_method());
        return context != nullptr && SSL_CTX_use_certificate(context, cert) == 1 &&
               SSL_CTX_use_PrivateKey(context, key) == 1;
    }
};

TlsAnswerServer::TlsAnswerServer(std::vector<std::pair<std::string, std::string>> toAnswer)
    : answers(std::move(toAnswer)), tls(std::make_unique<Tls>())
{
    // On failure here no thread is started and certificateFile stays empty, so the destructor has
    // nothing to join or unlink.
    if (!tls->make())
        return;
    // A writable array, since mkostemp replaces the X's in place with the name it chose.
    char name[] = "/tmp/quilo-test-ca-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0)
        return;
    // Recorded before the write, so the destructor removes the file even if writing it fails.
    certificateFile = name;
    FILE* out = ::fdopen(fd, "w");
    const bool written = out != nullptr && PEM_write_X509(out, tls->cert) == 1;
    if (out != nullptr)
        std::fclose(out);
    if (!written)
        return;

    if (listener.port() > 0)
        thread = std::thread([this] { serve(); });
}

TlsAnswerServer::~TlsAnswerServer()
{
    listener.stop();
    if (thread.joinable())
        thread.join();
    if (!certificateFile.empty())
        ::unlink(certificateFile.c_str());
}

std::string TlsAnswerServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(listener.port()) + path;
}

void TlsAnswerServer::serve()
{
    for (;;)
    {
        pollfd fds[2] = { { listener.listenFd(), POLLIN, 0 }, { listener.wakeFd(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listening socket, so a stop takes precedence over a client that is
        // already waiting.
        if ((fds[1].revents & POLLIN) != 0)
            return;
        const int fd = ::accept4(listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The test's client is local and quick: blocking reads with a time limit suffice.
        timeval limit{ 10, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        SSL* ssl = SSL_new(tls->context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1)
        {
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                const int got = SSL_read(ssl, chunk, sizeof(chunk));
                if (got <= 0)
                    break;
                request.append(chunk, static_cast<size_t>(got));
            }
            // Tested again because the loop also ends when a read fails or times out before the
            // header block is complete.
            if (request.find("\r\n\r\n") != std::string::npos)
            {
                ++seen;
                const auto start = request.find(' ') + 1;
                const auto target = request.substr(start, request.find(' ', start) - start);
                const auto path = target.substr(0, target.find('?'));
                // The first entry with this path is sent; a path without one gets no bytes, just
                // the shutdown below.
                for (const auto& [answerPath, bytes] : answers)
                    if (answerPath == path)
                    {
                        SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
                        break;
                    }
            }
            // Sends the TLS close notice, so the client can tell a finished answer from a cut
            // connection.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
}
} // namespace alc::test
