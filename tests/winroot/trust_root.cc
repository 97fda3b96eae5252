/*
 * Reads a PEM file whole, decodes its certificate to DER and adds it to the LocalMachine Root
 * system store; empty text means success, otherwise the text names the step that failed.
 */
#include "winroot/trust_root.h"

#include <windows.h>
// windows.h first: wincrypt.h relies on its types.
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace winroot {

std::string TrustRoot(const std::string& pemFile) {
  std::ifstream in(pemFile, std::ios::binary);
  if (!in) return "cannot read " + pemFile;
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  DWORD size = 0;
  // The first call passes no buffer and only learns the DER size that the second call fills.
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    return "no PEM certificate in " + pemFile;
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                       nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return "cannot open the machine's root store: error " + std::to_string(GetLastError());
  // Replacing an existing copy lets a repeated run succeed instead of failing on a duplicate
  // certificate.
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // The error is read before the store is closed, since that call could otherwise reset the last
  // error.
  DWORD err = GetLastError();
  CertCloseStore(store, 0);
  return ok ? "" : "cannot add the certificate: error " + std::to_string(err);
}

}  // namespace winroot
