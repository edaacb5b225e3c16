// The file panes' requests on either side: listing, stat, home, new
// folders and files, renames, deletes, and (over SFTP only) permissions
// and owners. Each checks that the vault is unlocked, also for this
// computer's side, then resolves its side. The requests safe to repeat run
// once more on a new connection when the SFTP connection dropped under
// them; the others report the drop.

#include "engine/modules/fs/fs_module.hpp"
#include "module/method_registry.hpp"
#include "qor/fs/fs_requests.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor::methods {
namespace {

// The vault check and the side; the store handle is not kept.
asio::awaitable<tl::expected<ResolvedEndpoint, CoreError>> side_of(FsModule& module, const FsEndpoint& endpoint) {
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  co_return co_await module.context().service<SftpSides>().session_for(endpoint);
}

// The same check, then `work` on the side (see SftpSides::on_side).
template <class T>
asio::awaitable<FsResult<T>> on_side(FsModule& module, const FsEndpoint& endpoint, SftpRetry retry, SideWork<T> work) {
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  co_return co_await module.context().service<SftpSides>().on_side<T>(endpoint, retry, std::move(work));
}

FsOps ops_of(const FsModule& module) { return FsOps(module.context().blocking_pool()); }

Reply fs_unit_or(const FsResult<void>& done) {
  if (!done) return tl::unexpected(done.error());
  return api::Response::unit();
}

asio::awaitable<Reply> fs_list(FsModule& module, api::FsList& fields) {
  SideWork<DirListing> list = [ops = FsOps(module.context().blocking_pool()), &fields](const ResolvedEndpoint& side) mutable {
    return ops.list_dir(side, fields.path);
  };
  auto listing = co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(list));
  if (!listing) co_return tl::unexpected(std::move(listing.error()));
  co_return api::Response::of(api::ResponseKind::DirListing, *listing);
}

asio::awaitable<Reply> fs_stat(FsModule& module, api::FsStat& fields) {
  SideWork<FsEntry> stat = [ops = FsOps(module.context().blocking_pool()), &fields](const ResolvedEndpoint& side) mutable {
    return ops.stat(side, fields.path);
  };
  auto entry = co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(stat));
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  co_return api::Response::of(api::ResponseKind::FileEntry, *entry);
}

asio::awaitable<Reply> fs_home(FsModule& module, api::FsHome& fields) {
  SideWork<std::string> find = [ops = FsOps(module.context().blocking_pool())](const ResolvedEndpoint& side) mutable {
    return ops.home(side);
  };
  auto home = co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(find));
  if (!home) co_return tl::unexpected(std::move(home.error()));
  co_return api::Response::of(api::ResponseKind::Path, *home);
}

asio::awaitable<Reply> fs_read_link(FsModule& module, api::FsReadLink& fields) {
  SideWork<std::string> read = [ops = FsOps(module.context().blocking_pool()), &fields](const ResolvedEndpoint& side) mutable {
    return ops.read_link(side, fields.path);
  };
  auto target = co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(read));
  if (!target) co_return tl::unexpected(std::move(target.error()));
  co_return api::Response::of(api::ResponseKind::Path, *target);
}

asio::awaitable<Reply> fs_mkdir(FsModule& module, api::FsMkdir& fields) {
  auto side = co_await side_of(module, fields.endpoint);
  if (!side) co_return tl::unexpected(std::move(side.error()));
  co_return fs_unit_or(co_await ops_of(module).create_dir(*side, std::move(fields.path)));
}

asio::awaitable<Reply> fs_create_file(FsModule& module, api::FsCreateFile& fields) {
  auto side = co_await side_of(module, fields.endpoint);
  if (!side) co_return tl::unexpected(std::move(side.error()));
  co_return fs_unit_or(co_await ops_of(module).create_file(*side, std::move(fields.path)));
}

asio::awaitable<Reply> fs_rename(FsModule& module, api::FsRename& fields) {
  auto side = co_await side_of(module, fields.endpoint);
  if (!side) co_return tl::unexpected(std::move(side.error()));
  co_return fs_unit_or(co_await ops_of(module).rename_new(*side, std::move(fields.from), std::move(fields.to)));
}

// Paths one after another; the first failure ends the request and the
// paths before it stay removed. Each is judged by what it names on its
// side, links on the way resolved, and removed as that path: a link to
// the home folder's parent cannot lead a delete into the home folder.
asio::awaitable<Reply> fs_delete(FsModule& module, api::FsDelete& fields) {
  auto side = co_await side_of(module, fields.endpoint);
  if (!side) co_return tl::unexpected(std::move(side.error()));
  FsOps ops = ops_of(module);
  PathJudge judge(module.context().blocking_pool(), *side);
  for (const std::string& path : fields.paths) {
    auto judged = co_await judge.judge(path, FinalLink::Kept);
    if (!judged) co_return tl::unexpected(std::move(judged.error()));
    if (auto refused = delete_refusal(path, judged->reach)) co_return tl::unexpected(std::move(*refused));
    auto removed = co_await ops.remove_tree(*side, std::move(judged->named), fields.recursive);
    if (!removed) co_return tl::unexpected(std::move(removed.error()));
  }
  co_return api::Response::unit();
}

asio::awaitable<Reply> fs_chmod(FsModule& module, api::FsChmod& fields) {
  SideWork<void> set = [ops = FsOps(module.context().blocking_pool()), &fields](const ResolvedEndpoint& side) mutable {
    return ops.set_item_permissions(side, fields.path, fields.mode);
  };
  co_return fs_unit_or(co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(set)));
}

// The ids not given are read again on a second run, and are then what the
// first run left, so a repeat sets the same owner and group.
asio::awaitable<Reply> fs_chown(FsModule& module, api::FsChown& fields) {
  SideWork<void> set = [ops = FsOps(module.context().blocking_pool()), &fields](const ResolvedEndpoint& side) mutable {
    return ops.set_owner(side, fields.path, fields.uid, fields.gid);
  };
  co_return fs_unit_or(co_await on_side(module, fields.endpoint, SftpRetry::Safe, std::move(set)));
}

}  // namespace

void add_fs_methods(MethodRegistry& r) {
  r.add<api::FsList, &fs_list>();
  r.add<api::FsStat, &fs_stat>();
  r.add<api::FsHome, &fs_home>();
  r.add<api::FsMkdir, &fs_mkdir>();
  r.add<api::FsCreateFile, &fs_create_file>();
  r.add<api::FsRename, &fs_rename>();
  r.add<api::FsDelete, &fs_delete>();
  r.add<api::FsChmod, &fs_chmod>();
  r.add<api::FsChown, &fs_chown>();
  r.add<api::FsReadLink, &fs_read_link>();
}

}  // namespace qor::methods
