#pragma once
// A link to a folder that the tests can repoint while a program under test uses a path through
// it, as a user can repoint a junction in their own temporary folder at any moment. Under Wine a
// junction is a Unix symbolic link, which a Windows program cannot make or change itself: the
// Unix ln and rm do it (Wine starts Unix programs too, but hands back no handle to wait on, so
// each call waits for the change itself). On Windows it is a junction made by mklink.

#include <string>

namespace kiv::e2e {

// Points `link` at the folder `target`, replacing what it pointed to, and waits until the path
// `link` + "\" + `sign` (a file in `target`) can be seen through it. True once it can. With an
// empty `sign`, `target` may be a file (under Wine only: a Unix symbolic link to a file), and
// the link itself is waited for.
bool pointLink(const std::wstring& link, const std::wstring& target, const std::wstring& sign);

// Removes the link itself, never what it points to. True when it is gone.
bool removeLink(const std::wstring& link);

}  // namespace kiv::e2e
