#pragma once

// What the FtpClientTls*Test files share. The fixture is one class for all of them, outside any unnamed namespace:
// its suite spans two files, and GoogleTest demands one fixture type per suite.
#include "ClientSetting.h"
#include "ScriptedFtpServer.h"
#include "TestCertificate.h"
#include "TestData.h"
#include "TlsServerContext.h"
#include "ftp/FtpClient.h"
#include "ftp/ServerCertificate.h"
#include "ftp/errors/FtpTlsError.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the certificate question was asked.
struct Questions {
    std::vector<std::pair<QString, bool>> asked; // fingerprint, changed
    bool answer = true;

    decltype(FtpClientEvents::certificateQuestion) check()
    {
        return [this](const ServerCertificate& certificate, bool changed) {
            asked.emplace_back(certificate.fingerprint(), changed);
            return answer;
        };
    }
};

inline std::optional<FtpTlsError::Kind> tlsFailureKind(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FtpTlsError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// The client against the scripted server, which plays what real servers rarely do.
class FtpClientTlsScripted : public testing::Test
{
protected:
    static inline const std::string password = "Secret-42";

    void SetUp() override { ASSERT_TRUE(m_local.isValid()); }

    void aimAt(const ScriptedFtpServer& server, int readTimeoutMs = 3000)
    {
        setOption(m_client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
        setOption(m_client, &FtpClientOptions::port, server.port());
        setOption(m_client, &FtpClientOptions::user, QStringLiteral("anon"));
        setOption(m_client, &FtpClientOptions::password, QString::fromStdString(password));
        setOption(m_client, &FtpClientOptions::passive, true);
        setOption(m_client, &FtpClientOptions::readTimeoutMs, readTimeoutMs);
        setOption(m_client, &FtpClientOptions::trustedFingerprint, m_certificate.fingerprint());
    }

    QString localFile(const QByteArray& content)
    {
        return writeTestFile(m_local.path(), QStringLiteral("upload.dat"), content);
    }

    // After any failure, the same client works against a well-behaved server.
    void expectNextRunWorks()
    {
        ScriptedFtpServer good([&](ScriptedFtpServer::Session& s) {
            s.logInTls(m_tls);
            s.expect("QUIT");
            s.reply("221 Bye.");
        });
        aimAt(good);
        m_client.connect();
        m_client.disconnect();
        EXPECT_EQ(good.finish(), "");
    }

    static void expectNoSecretInClear(const ScriptedFtpServer& server, const std::string& content = {})
    {
        const std::string raw = server.rawReceived();
        EXPECT_EQ(raw.find(password), std::string::npos) << "the password crossed in clear";
        if (!content.empty()) {
            EXPECT_EQ(raw.find(content), std::string::npos) << "the file crossed in clear";
        }
        for (const std::string& line : server.plainCommands())
            EXPECT_TRUE(line == "AUTH TLS" || line == "QUIT") << line;
    }

    TestCertificate m_certificate;
    TlsServerContext m_tls { m_certificate };
    QTemporaryDir m_local;
    FtpClient m_client;
};
