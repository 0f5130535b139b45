// Chains: the walk from a certificate to its issuers through the stores.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/certstore/PlatformCertStoreParts.h"

namespace qv::platform {

using namespace certstore_detail;

// ---- CertChain ----

CertChain CertChain::Create() {
  NeedCom();
  CertChain chain;
  chain.state_ = std::make_shared<certstore_detail::ChainState>();
  return chain;
}

// The pool holds the leaf's companions first, then CA, ROOT, MY and Other People of the user, then
// of the machine. A store that raises is skipped. Returns true only when the walk ends at a
// self-issued certificate that a ROOT store holds.
bool CertChain::Build(const Certificate& certificate) {
  if (!state_) Raise(E_UNEXPECTED);
  const std::shared_ptr<CertState>& leaf = certificate.state_;
  LoadedState(leaf);

  struct Candidate {
    // InRoot marks candidates that came from a ROOT store, the only ones that can make a chain
    // trusted.
    std::shared_ptr<CertState> Cert;
    bool InRoot;
  };
  std::vector<Candidate> pool;
  for (const auto& companion : leaf->Companions) pool.push_back({companion, false});
  for (int location : {kStoreLocationUser, kStoreLocationMachine})
    for (const char* name : {"CA", "ROOT", "MY", "Other People"}) {
      try {
        for (auto& state : ReadStore(location, name)) pool.push_back({std::move(state), std::strcmp(name, "ROOT") == 0});
      } catch (const EComError&) {
      }
    }

  // Walks of more than this many certificates are taken for loops.
  constexpr size_t kMaxChainLength = 32;
  std::vector<std::shared_ptr<CertState>> chain{leaf};
  std::set<std::string> seen{leaf->Thumb};
  // A walk stops after 32 certificates even without a root.
  while (chain.size() < kMaxChainLength) {
    X509* current = chain.back()->Cert.get();
    // A self-issued certificate is the end of the walk.
    if (X509_check_issued(current, current) == X509_V_OK) break;
    const Candidate* issuer = nullptr;
    for (const Candidate& candidate : pool) {
      X509* c = candidate.Cert->Cert.get();
      // seen holds thumbprints, so a certificate already in the chain cannot be picked again,
      // which also stops two certificates that issue each other from looping.
      if (seen.count(candidate.Cert->Thumb) || X509_check_issued(c, current) != X509_V_OK) continue;
      EVP_PKEY* key = X509_get0_pubkey(c);
      // A matching issuer name is not enough: the signature must verify with the candidate's key.
      // The first match in pool order wins, so companions come before stores and user stores
      // before machine stores.
      if (key && X509_verify(current, key) == 1) {
        issuer = &candidate;
        break;
      }
    }
    if (!issuer) break;
    seen.insert(issuer->Cert->Thumb);
    chain.push_back(issuer->Cert);
  }
  // The chain is kept even when Build returns false, so Certificates shows how far the walk got.
  state_->Certs = chain;

  X509* last = chain.back()->Cert.get();
  if (X509_check_issued(last, last) != X509_V_OK) return false;
  // Trust is matched by thumbprint against the ROOT entries, so a self-signed leaf counts when a
  // ROOT store holds it.
  return std::any_of(pool.begin(), pool.end(),
                     [&](const Candidate& c) { return c.InRoot && c.Cert->Thumb == chain.back()->Thumb; });
}

CertCollection CertChain::Certificates() const {
  if (!state_) Raise(E_UNEXPECTED);
  CertCollection all;
  // The Certificates share the chain's states and are not copies.
  for (const auto& state : state_->Certs) all.items_.push_back(Certificate(state));
  return all;
}

}  // namespace qv::platform
