#include "support/hostile_sftp.hpp"

namespace qor::test {
namespace {

// Python keeps the proxy short; it runs as the sshd's login user.
constexpr const char* kHostileProxyScript = R"PY(#!/usr/bin/python3
import os, struct, subprocess, sys, threading, time

mode = sys.argv[1]
server = subprocess.Popen(['/usr/lib/openssh/sftp-server'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
readdir_ids = set()
lock = threading.Lock()
counter = [0]

def read_exact(fd, n):
    data = b''
    while len(data) < n:
        got = os.read(fd, n - len(data))
        if not got:
            return None
        data += got
    return data

def packets(fd):
    while True:
        head = read_exact(fd, 4)
        if head is None:
            return
        body = read_exact(fd, struct.unpack('>I', head)[0])
        if body is None:
            return
        yield body

def send(fd, body):
    data = struct.pack('>I', len(body)) + body
    with lock:
        while data:
            data = data[os.write(fd, data):]

def string(body, at):
    n = struct.unpack('>I', body[at:at + 4])[0]
    return body[at + 4:at + 4 + n], at + 4 + n

def attrs_end(body, at):
    flags = struct.unpack('>I', body[at:at + 4])[0]
    at += 4
    if flags & 1: at += 8
    if flags & 2: at += 8
    if flags & 4: at += 4
    if flags & 8: at += 8
    if flags & 0x80000000:
        count = struct.unpack('>I', body[at:at + 4])[0]
        at += 4
        for _ in range(2 * count):
            _, at = string(body, at)
    return at

def new_names(request_id, count):
    out = b''
    for _ in range(count):
        counter[0] += 1
        name = b'endless-%09d' % counter[0]
        out += struct.pack('>I', len(name)) + name + struct.pack('>I', len(name)) + name
        out += struct.pack('>II', 0x4, 0o100644)
    return bytes([104]) + request_id + struct.pack('>I', count) + out

def renamed(body):
    count = struct.unpack('>I', body[5:9])[0]
    out = body[:9]
    at = 9
    for _ in range(count):
        name, at = string(body, at)
        longname, at = string(body, at)
        end = attrs_end(body, at)
        if name == b'planted':
            name = b'../planted'
        out += struct.pack('>I', len(name)) + name + struct.pack('>I', len(longname)) + longname + body[at:end]
        at = end
    return out

# huge_file: a regular file's attributes say it holds 2^62 bytes.
def huge_attrs(body):
    flags = struct.unpack('>I', body[5:9])[0]
    if not flags & 1 or not flags & 4:
        return body
    at = 17 + (8 if flags & 2 else 0)
    permissions = struct.unpack('>I', body[at:at + 4])[0]
    if permissions & 0o170000 != 0o100000:
        return body
    return body[:9] + struct.pack('>Q', 1 << 62) + body[17:]

def without_lsetstat(body):
    out = body[:5]
    at = 5
    while at < len(body):
        name, at = string(body, at)
        data, at = string(body, at)
        if name != b'lsetstat@openssh.com':
            out += struct.pack('>I', len(name)) + name + struct.pack('>I', len(data)) + data
    return out

# few_handles: the server says it takes 8 handles, and refuses an OPEN beyond them.
HANDLES = 8
limits_ids = set()
open_ids = set()
handles = set()

def few_handles_request(body):
    with lock:
        if body[0] == 200 and string(body, 5)[0] == b'limits@openssh.com':
            limits_ids.add(body[1:5])
        if body[0] == 4:
            handles.discard(string(body, 5)[0])
        if body[0] == 3:
            if len(handles) + len(open_ids) >= HANDLES:
                return False
            open_ids.add(body[1:5])
    return True

def few_handles_reply(body):
    with lock:
        request_id = body[1:5]
        if request_id in limits_ids and body[0] == 201:
            limits_ids.discard(request_id)
            return body[:5] + body[5:29] + struct.pack('>Q', HANDLES)
        if request_id in open_ids:
            open_ids.discard(request_id)
            if body[0] == 102:
                handles.add(string(body, 5)[0])
    return body

# lost_create: the reply that would answer the create, and the mark that
# it was lost once already.
lost_mark = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'lost-create-done')
lost_ids = set()

def lost_create_request(body):
    name, at = string(body, 5)
    flags = struct.unpack('>I', body[at:at + 4])[0]
    if name.endswith(b'.qorpart') and flags & 0x20 and not os.path.exists(lost_mark):
        open(lost_mark, 'w').close()
        with lock:
            lost_ids.add(body[1:5])

# lost_look, lost_look_twice: the answer to the first look at a ".qorpart"
# file is held back, so the create after it goes with the link not knowing
# whether the name was free; with lost_look_twice the first such look of a
# later session loses the link as well.
held_ids = set()
check_mark = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'lost-check-done')

def lost_look_request(body):
    name, _ = string(body, 5)
    if not name.endswith(b'.qorpart'):
        return
    if not os.path.exists(lost_mark):
        with lock:
            held_ids.add(body[1:5])
    elif mode == 'lost_look_twice' and not os.path.exists(check_mark):
        open(check_mark, 'w').close()
        with lock:
            lost_ids.add(body[1:5])

# held_listing: the answer to a REALPATH of a name holding "held" waits
# for an OPENDIR, and the first READDIR's answer for a second READDIR, each
# at most 5 s; one that waits in vain fails.
opened_dir = threading.Event()
second_readdir = threading.Event()
readdirs_seen = [0]
realpath_ids = set()
first_readdir_answered = [False]

def failure(request_id, message):
    return bytes([101]) + request_id + struct.pack('>II', 4, len(message)) + message + struct.pack('>I', 0)

def held_listing_request(body):
    if body[0] == 16:
        name, _ = string(body, 5)
        if b'held' in name.rsplit(b'/', 1)[-1]:
            with lock:
                realpath_ids.add(body[1:5])
    elif body[0] == 11:
        opened_dir.set()
    elif body[0] == 12:
        readdirs_seen[0] += 1
        if readdirs_seen[0] >= 2:
            second_readdir.set()

def held_listing_reply(request_id, was_readdir, body):
    with lock:
        resolving = request_id in realpath_ids
        realpath_ids.discard(request_id)
    if resolving and not opened_dir.wait(5):
        return failure(request_id, b'the folder was not opened beside the realpath')
    if was_readdir and not first_readdir_answered[0]:
        first_readdir_answered[0] = True
        if not second_readdir.wait(5):
            return failure(request_id, b'one READDIR at a time')
    return body

# deep_tree, wide_tree: a folder named "tree" and everything below it are
# made up here and never end: below every folder one more ("deeper"), or
# 200 with names of 100 characters. They can be stated, listed and removed.
virtual_handles = {}

def in_tree(path):
    return b'tree' in path.split(b'/')

def name_entry(name, attrs):
    return struct.pack('>I', len(name)) + name + struct.pack('>I', len(name)) + name + attrs

DIR_ATTRS = struct.pack('>II', 0x4, 0o40755)

def status(request_id, code, message=b''):
    return bytes([101]) + request_id + struct.pack('>II', code, len(message)) + message + struct.pack('>I', 0)

def tree_children():
    if mode == 'deep_tree':
        return [b'deeper']
    return [(b'w%03d' % i) + b'x' * 96 for i in range(200)]

def tree_request(body):
    kind, request_id = body[0], body[1:5]
    if kind in (16, 17, 7, 11, 15, 13):
        path, _ = string(body, 5)
        if not in_tree(path):
            return None
        if kind == 16:
            clean = path.rstrip(b'/') or b'/'
            return bytes([104]) + request_id + struct.pack('>I', 1) + name_entry(clean, struct.pack('>I', 0))
        if kind in (17, 7):
            return bytes([105]) + request_id + DIR_ATTRS
        if kind == 11:
            with lock:
                handle = b'tree-%d' % len(virtual_handles)
                virtual_handles[handle] = [path, False]
            return bytes([102]) + request_id + struct.pack('>I', len(handle)) + handle
        return status(request_id, 0)
    if kind in (12, 4):
        handle, _ = string(body, 5)
        with lock:
            state = virtual_handles.get(handle)
        if state is None:
            return None
        if kind == 4:
            return status(request_id, 0)
        if state[1]:
            return status(request_id, 1, b'End of file')
        state[1] = True
        children = tree_children()
        return bytes([104]) + request_id + struct.pack('>I', len(children)) + b''.join(name_entry(c, DIR_ATTRS) for c in children)
    return None

# loud_status: a STAT of a name holding "loud" fails with a message of
# 3 MiB, two letters and then two-byte characters.
def loud_request(body):
    if body[0] != 17:
        return None
    path, _ = string(body, 5)
    if b'loud' not in path.rsplit(b'/', 1)[-1]:
        return None
    return status(body[1:5], 4, b'ab' + '\u00e9'.encode() * (3 << 19))

def requests():
    for body in packets(0):
        if mode in ('deep_tree', 'wide_tree'):
            answer = tree_request(body)
            if answer is not None:
                send(1, answer)
                continue
        if mode == 'loud_status':
            answer = loud_request(body)
            if answer is not None:
                send(1, answer)
                continue
        if body[0] == 3 and mode in ('lost_create', 'lost_look', 'lost_look_twice'):
            lost_create_request(body)
        if body[0] == 7 and mode in ('lost_look', 'lost_look_twice'):
            lost_look_request(body)
        if mode == 'held_listing':
            held_listing_request(body)
        if mode == 'few_handles' and not few_handles_request(body):
            message = b'too many handles'
            send(1, bytes([101]) + body[1:5] + struct.pack('>II', 4, len(message)) + message + struct.pack('>I', 0))
            continue
        if body[0] == 200 and mode == 'no_link_setstat':
            name, _ = string(body, 5)
            if name == b'lsetstat@openssh.com':
                message = b'unsupported'
                send(1, bytes([101]) + body[1:5] + struct.pack('>II', 8, len(message)) + message + struct.pack('>I', 0))
                continue
        if body[0] == 5 and mode in ('endless_file', 'huge_file'):
            _, at = string(body, 5)
            length = struct.unpack('>I', body[at + 8:at + 12])[0]
            send(1, bytes([103]) + body[1:5] + struct.pack('>I', length) + b'x' * length)
            continue
        if body[0] == 3 and mode == 'refusing_open':
            name, _ = string(body, 5)
            if b'refused' in name.rsplit(b'/', 1)[-1]:
                message = b'permission denied by the test'
                send(1, bytes([101]) + body[1:5] + struct.pack('>II', 3, len(message)) + message + struct.pack('>I', 0))
                continue
        if body[0] == 12:
            with lock:
                readdir_ids.add(body[1:5])
        # A server whose renames fail refuses the rename over a file as well.
        renaming = body[0] == 18
        at = 5
        if body[0] == 200 and mode == 'failing_swap':
            name, at = string(body, 5)
            renaming = name == b'posix-rename@openssh.com'
        if renaming and mode == 'failing_swap':
            _, at = string(body, at)
            target, _ = string(body, at)
            if not target.endswith(b'.qorold'):
                message = b'refused by the test'
                send(1, bytes([101]) + body[1:5] + struct.pack('>II', 4, len(message)) + message + struct.pack('>I', 0))
                continue
        send(server.stdin.fileno(), body)
    server.stdin.close()

threading.Thread(target=requests, daemon=True).start()
for body in packets(server.stdout.fileno()):
    if body[0] == 2 and mode == 'no_link_setstat':
        send(1, without_lsetstat(body))
        continue
    if mode == 'few_handles':
        body = few_handles_reply(body)
    if mode == 'huge_file' and body[0] == 105:
        body = huge_attrs(body)
    request_id = body[1:5]
    with lock:
        lost = request_id in lost_ids
        held = request_id in held_ids
    if held:
        continue
    if lost:
        # The file is made; its answer and the session go.
        server.kill()
        os._exit(0)
    with lock:
        was_readdir = request_id in readdir_ids
        readdir_ids.discard(request_id)
    if was_readdir and body[0] == 101 and struct.unpack('>I', body[5:9])[0] == 1:
        if mode == 'drip':
            time.sleep(0.05)
            body = new_names(request_id, 1)
        elif mode == 'endless':
            body = new_names(request_id, 100)
    elif was_readdir and body[0] == 104 and mode == 'unsafe_name':
        body = renamed(body)
    if mode == 'held_listing':
        body = held_listing_reply(request_id, was_readdir, body)
    send(1, body)
)PY";

}  // namespace

tl::expected<HostileSftp, std::string> HostileSftp::make(HostileMode mode) {
  auto folder = TempDir::create("qor-hostile-sftp");
  if (!folder) return tl::unexpected(folder.error());
  HostileSftp out;
  out.folder_ = std::make_shared<TempDir>(std::move(*folder));
  switch (mode) {
    case HostileMode::endless: out.mode_ = "endless"; break;
    case HostileMode::drip: out.mode_ = "drip"; break;
    case HostileMode::unsafe_name: out.mode_ = "unsafe_name"; break;
    case HostileMode::failing_swap: out.mode_ = "failing_swap"; break;
    case HostileMode::no_link_setstat: out.mode_ = "no_link_setstat"; break;
    case HostileMode::endless_file: out.mode_ = "endless_file"; break;
    case HostileMode::refusing_open: out.mode_ = "refusing_open"; break;
    case HostileMode::few_handles: out.mode_ = "few_handles"; break;
    case HostileMode::lost_create: out.mode_ = "lost_create"; break;
    case HostileMode::lost_look: out.mode_ = "lost_look"; break;
    case HostileMode::lost_look_twice: out.mode_ = "lost_look_twice"; break;
    case HostileMode::held_listing: out.mode_ = "held_listing"; break;
    case HostileMode::deep_tree: out.mode_ = "deep_tree"; break;
    case HostileMode::wide_tree: out.mode_ = "wide_tree"; break;
    case HostileMode::huge_file: out.mode_ = "huge_file"; break;
    case HostileMode::loud_status: out.mode_ = "loud_status"; break;
  }
  // The sshd runs as the test's user, so the owner's bits are enough.
  std::filesystem::permissions(out.folder_->path(), std::filesystem::perms(0700));
  auto written = write_file(*out.folder_ / "hostile_sftp.py", kHostileProxyScript, std::filesystem::perms(0700));
  if (!written) return tl::unexpected(written.error());
  return out;
}

std::string HostileSftp::subsystem_line() const {
  return "Subsystem sftp " + (*folder_ / "hostile_sftp.py").string() + " " + mode_;
}

}  // namespace qor::test
