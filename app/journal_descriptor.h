#pragma once
// The descriptor that the journal is created with.

namespace kiv {

// Full access to Administrators and SYSTEM, owned by Administrators, inheritance from the
// installation folder blocked, and no entry for anyone else: only an elevated process may open
// the journal at all. An unelevated user who could open it could hold it open, and every run
// would take that for a live run.
extern const wchar_t journalSddl[];

}  // namespace kiv
