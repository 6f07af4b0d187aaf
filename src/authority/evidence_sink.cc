#include "authority/evidence_sink.h"

namespace tev::authority {

AuthorityError EvidenceSink::persistence_failure() {
  AuthorityError e = AuthorityError::make(
      AuthorityErrorCode::TracePersistenceFailure,
      "Trace persistence failed: Cannot confirm high-impact decision without trace persistence");
  e.hint = "Check evidence sink availability and retry";
  e.retryable = true;
  return e;
}

}  // namespace tev::authority
