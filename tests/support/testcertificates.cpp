// SPDX-License-Identifier: MIT
#include "testcertificates.h"

#include <QFile>

#include "commandrunner.h"

namespace {
// Each name is a file stem in the folder, as NAME.pem, NAME.key, NAME.csr and NAME.ext.
const QString Authority = QStringLiteral("authority");
const QString Trusted = QStringLiteral("trusted");
const QString SelfSigned = QStringLiteral("self-signed");
const QString OtherHost = QStringLiteral("other-host");
// In the form openssl takes for a subjectAltName naming an IP address.
const QString Loopback = QStringLiteral("IP:127.0.0.1");

// A small, quick key; every TLS library takes it.
const QStringList NewKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

bool TestCertificates::create()
{
    if (!folder.isValid()) {
        lastError = QStringLiteral("no temporary folder for the certificates");
        return false;
    }
    // The authority comes first, because makeSigned needs its key. && stops at the first failing
    // step, which leaves its own lastError.
    return makeAuthority() && makeSigned(Trusted, Loopback) && makeSelfSigned(SelfSigned, Loopback)
        && makeSigned(OtherHost, QStringLiteral("DNS:camera.invalid"));
}

QString TestCertificates::authorityFile() const
{
    return files(Authority).certificate;
}

CertificateFiles TestCertificates::trusted() const
{
    return files(Trusted);
}

CertificateFiles TestCertificates::selfSigned() const
{
    return files(SelfSigned);
}

CertificateFiles TestCertificates::otherHost() const
{
    return files(OtherHost);
}

CertificateFiles TestCertificates::files(const QString &name) const
{
    // files("trusted") gives FOLDER/trusted.pem and FOLDER/trusted.key.
    return {folder.filePath(name + QStringLiteral(".pem")), folder.filePath(name + QStringLiteral(".key"))};
}

bool TestCertificates::makeAuthority()
{
    const CertificateFiles authority = files(Authority);
    // A self-signed CA certificate valid for two days, allowed to sign certificates and revocation
    // lists.
    return openssl(QStringList{"req", "-x509"} + NewKey
                   + QStringList{"-keyout", authority.key, "-out", authority.certificate, "-days", "2",
                                 "-subj", "/CN=Monitor test authority", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificates::makeSigned(const QString &name, const QString &subjectAltName)
{
    const CertificateFiles authority = files(Authority);
    const CertificateFiles server = files(name);
    const QString request = folder.filePath(name + QStringLiteral(".csr"));
    const QString extensions = folder.filePath(name + QStringLiteral(".ext"));
    // The extension file is written and closed before openssl reads it, and marks the certificate
    // as a server certificate that is not a CA.
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly)) {
        lastError = QStringLiteral("cannot write ") + extensions;
        return false;
    }
    extensionFile.write("subjectAltName=" + subjectAltName.toLatin1()
                        + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    extensionFile.close();
    // Two steps: a new key with a signing request, then the authority signs it. lastSerial starts
    // at 1, so the first signed certificate gets serial 2 and the next gets 3, each one distinct.
    return openssl(QStringList{"req"} + NewKey
                   + QStringList{"-keyout", server.key, "-out", request, "-subj", "/CN=" + name})
        && openssl({"x509", "-req", "-in", request, "-CA", authority.certificate, "-CAkey", authority.key,
                    "-set_serial", QString::number(++lastSerial), "-days", "2", "-extfile",
                    extensions, "-out", server.certificate});
}

bool TestCertificates::makeSelfSigned(const QString &name, const QString &subjectAltName)
{
    const CertificateFiles server = files(name);
    // Made in one step with its own key, with the subjectAltName added directly; no authority is
    // involved.
    return openssl(QStringList{"req", "-x509"} + NewKey
                   + QStringList{"-keyout", server.key, "-out", server.certificate, "-days", "2", "-subj",
                                 "/CN=" + name, "-addext", "subjectAltName=" + subjectAltName});
}

bool TestCertificates::openssl(const QStringList &arguments)
{
    const CommandResult result = runCommand(QStringLiteral("openssl"), arguments);
    // lastError changes only on failure.
    if (!result.succeeded())
        lastError = result.describe();
    return result.succeeded();
}
