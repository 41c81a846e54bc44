#pragma once
// The service's own TLS identity: one self-signed certificate for 127.0.0.1
// and localhost, kept in the catalogue so that a client can trust it across
// restarts.

#include <string>

// Makes sure strTlsDir holds cert.pem and key.pem that belong together and
// are valid for at least another day; makes new ones (with the folder) when
// not. Returns false when they can neither be loaded nor made.
bool EnsureSelfSignedCertificate(const std::string& strTlsDir);

// The two file names inside the folder.
std::string CertificatePath(const std::string& strTlsDir);
std::string PrivateKeyPath(const std::string& strTlsDir);
