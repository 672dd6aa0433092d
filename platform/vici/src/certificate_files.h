#pragma once
// Reads CA certificates from a file for our connection's cacerts: a PEM bundle
// (every CERTIFICATE block) or a single DER certificate.

#include <string>
#include <vector>

// The DER bytes of every certificate in the file. Throws std::runtime_error
// with a readable reason when the file cannot be read or holds none.
std::vector<std::string> readCertificateFile(const std::string &path);
