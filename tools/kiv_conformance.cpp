// Document conformance tool: one JSON request per line in, one JSON answer per line out.
#include <QCoreApplication>
#include <QThreadPool>

#include <iostream>
#include <string>

#include "tools/conformance.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  kiv::conformance::Registry registry;
  kiv::conformance::addFoundationOps(registry);
  kiv::conformance::addIdentityOps(registry);
  kiv::conformance::addEnvelopeOps(registry);
  kiv::conformance::addEscrowOps(registry);
  kiv::conformance::addAgreementOps(registry);
  kiv::conformance::addSpendOps(registry);
  kiv::conformance::addTransferOps(registry);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << kiv::conformance::answer(registry, line) << '\n' << std::flush;
  }
  // Session ops derive keys on pool workers; they exit before the process does.
  if (QCoreApplication::instance() != nullptr) QThreadPool::globalInstance()->waitForDone();
  return 0;
}
