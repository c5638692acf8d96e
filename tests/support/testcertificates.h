// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTemporaryDir>

// A server's certificate and private key, PEM files.
struct CertificateFiles
{
    QString certificate;
    QString key;

    bool isEmpty() const { return certificate.isEmpty(); }
};

// Certificates made with openssl for one test run: an authority of its own,
// which the test may trust, and server certificates signed by it or not.
class TestCertificates
{
public:
    bool create();
    QString error() const { return lastError; }

    // The authority's certificate.
    QString authorityFile() const;
    // For IP address 127.0.0.1, signed by the authority.
    CertificateFiles trusted() const;
    // For IP address 127.0.0.1, signed by itself.
    CertificateFiles selfSigned() const;
    // Signed by the authority, for another host (DNS name camera.invalid).
    CertificateFiles otherHost() const;

private:
    bool makeAuthority();
    bool makeSigned(const QString &name, const QString &subjectAltName);
    bool makeSelfSigned(const QString &name, const QString &subjectAltName);
    bool openssl(const QStringList &arguments);
    CertificateFiles files(const QString &name) const;

    QTemporaryDir folder;
    QString lastError;
    int lastSerial = 1;
};
