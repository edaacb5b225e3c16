#pragma once

// A hostile SFTP server for an sshd's "sftp" subsystem: a proxy in front of
// OpenSSH's own sftp-server that passes every request and reply through,
// except for what its mode changes:
// - endless: the "end of folder" answer to a READDIR becomes another batch
//   of 100 new names, at once, for ever;
// - drip: that answer becomes one new name after a pause of 50 ms, for ever;
// - unsafe_name: a listed name "planted" comes as "../planted";
// - failing_swap: every RENAME fails, except one to a name ending ".qorold",
//   so a file stepped aside cannot come back;
// - no_link_setstat: the version packet leaves out "lsetstat@openssh.com",
//   and a request for it is answered "unsupported", as a server without
//   the extension does;
// - endless_file: every READ is answered with as many bytes as it asks
//   for, at any offset, so a file's end never comes, whatever its STAT says;
// - refusing_open: an OPEN of a file whose name holds "refused" is
//   answered "permission denied", as for a file the login may not touch;
// - few_handles: "limits@openssh.com" says the server takes 8 open files,
//   and an OPEN while 8 are open (or being opened) fails;
// - lost_create: the first exclusive create of a ".qorpart" file is made,
//   and the link goes before its answer (once per proxy: later sessions
//   are left alone);
// - lost_look: as lost_create, and the answer to the look at that name
//   sent before the create never comes, so the copy cannot tell whether
//   the name was free;
// - lost_look_twice: as lost_look, and the first look at a ".qorpart" file
//   in a later session loses the link as well (once per proxy).
// - held_listing: the answer to a REALPATH of a name holding "held" waits
//   until an OPENDIR has come, and the first READDIR's answer until a
//   second READDIR has, each at most 5 s: a client that waits for the one
//   before sending the other gets a failure instead.
// - deep_tree, wide_tree: a folder named "tree" (and everything below it)
//   is made up by the proxy and never ends: inside every folder one more
//   ("deeper"), or 200 with names of 100 characters; its folders can be
//   stated, listed and removed;
// - huge_file: a regular file's attributes say it holds 2^62 bytes, and
//   reads are answered as for endless_file;
// - loud_status: a STAT of a name holding "loud" fails with a message of
//   3 MiB: "ab" and then "é" over and over.
// Everything else (REALPATH, OPENDIR, CLOSE, files) is the real server's.

#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "support/temp_dir.hpp"

namespace qor::test {

enum class HostileMode { endless, drip, unsafe_name, failing_swap, no_link_setstat, endless_file, refusing_open, few_handles, lost_create,
                         lost_look, lost_look_twice, held_listing, deep_tree, wide_tree, huge_file, loud_status };

class HostileSftp {
 public:
  static tl::expected<HostileSftp, std::string> make(HostileMode mode);

  // The sshd_config line that runs it (with SshdOptions::sftp off).
  std::string subsystem_line() const;

 private:
  std::shared_ptr<TempDir> folder_;
  std::string mode_;
};

}  // namespace qor::test
