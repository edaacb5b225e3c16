#include "qor/workspace/workspace_layout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::uint32_t kMinPanelWidth = 200;
constexpr std::uint32_t kMaxPanelWidth = 4000;

std::string cut_title(std::string_view title) { return std::string(first_chars(title, kMaxTitleChars)); }

std::optional<std::string> kept_path(const std::optional<std::string>& path) {
  if (!path || path->empty() || path->size() > kMaxPathBytes) return std::nullopt;
  return path;
}

// The number after a label's last '-' (the whole label without one).
std::optional<std::uint64_t> label_number(std::string_view label) {
  const auto dash = label.rfind('-');
  const std::string_view digits = dash == std::string_view::npos ? label : label.substr(dash + 1);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool label_before(const std::string& a, const std::string& b) {
  if (a == b) return false;
  if (a == "main") return true;
  if (b == "main") return false;
  const auto na = label_number(a), nb = label_number(b);
  if (na && nb && *na != *nb) return *na < *nb;
  if (na.has_value() != nb.has_value()) return na.has_value();
  return a < b;
}

WorkspaceSidePanel captured_panel(WorkspaceSidePanel panel) {
  panel.width = std::clamp(panel.width, kMinPanelWidth, kMaxPanelWidth);
  panel.pane.choose = false;
  panel.pane.path = kept_path(panel.pane.path);
  return panel;
}

WorkspaceTab single_leaf_terminal(std::string title, SessionTarget target, std::optional<Uuid> session) {
  PaneLeaf leaf{std::move(target), title, session};
  return WorkspaceTab{TerminalTab{std::move(title), WorkspacePane{std::move(leaf)}, std::nullopt, std::nullopt}};
}

// One reported tab as the workspace keeps it, or none.
std::optional<WorkspaceTab> capture_tab(const WorkspaceTab& tab, const SessionLookup& lookup) {
  return std::visit(
      [&](const auto& t) -> std::optional<WorkspaceTab> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, TerminalTab>) {
          std::size_t counted = 0;
          auto capture_leaf = [&](PaneLeaf leaf) -> std::optional<WorkspacePane> {
            if (leaf.session_id) {
              if (auto live = lookup(*leaf.session_id)) {
                leaf.target = live->target;
                if (!live->title.empty()) leaf.title = live->title;
              }
            }
            if (!leaf.target) return std::nullopt;
            if (++counted > kMaxTargetLeaves) return std::nullopt;
            leaf.title = cut_title(leaf.title);
            leaf.session_id.reset();
            return WorkspacePane{std::move(leaf)};
          };
          auto layout = rewrite_pane_tree(t.layout, 0, capture_leaf);
          if (!layout) return std::nullopt;
          TerminalTab out{cut_title(t.title), std::move(*layout), std::nullopt, std::nullopt};
          const std::size_t leaves = pane_leaves(out.layout).size();
          if (t.focus && leaves >= 2 && *t.focus < leaves) out.focus = t.focus;
          if (t.side_panel) out.side_panel = captured_panel(*t.side_panel);
          return WorkspaceTab{std::move(out)};
        } else if constexpr (std::is_same_v<T, FilesTab>) {
          if (t.panes.empty()) return std::nullopt;
          FilesTab out{cut_title(t.title), {}};
          for (std::size_t i = 0; i < t.panes.size() && i < 2; ++i) {
            WorkspaceFilesPane pane = t.panes[i];
            if (pane.choose) pane.target.reset();
            pane.path = kept_path(pane.path);
            out.panes.push_back(std::move(pane));
          }
          return WorkspaceTab{std::move(out)};
        } else if constexpr (std::is_same_v<T, PlaceholderTab>) {
          if (t.target) return single_leaf_terminal(cut_title(t.title), *t.target, std::nullopt);
          if (t.dashboard_id) return WorkspaceTab{DashboardTab{cut_title(t.title), *t.dashboard_id}};
          return std::nullopt;
        } else {
          T out = t;
          out.title = cut_title(t.title);
          return WorkspaceTab{std::move(out)};
        }
      },
      tab.kind);
}

}  // namespace

tl::expected<std::string, CoreError> normalize_workspace_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  const std::size_t chars = char_count(trimmed);
  if (chars == 0 || chars > kMaxNameChars) {
    return tl::unexpected(CoreError::invalid_input("enter a workspace name (up to 100 characters)"));
  }
  return std::string(trimmed);
}

bool is_valid_window_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<const PaneLeaf*> pane_leaves(const WorkspacePane& pane) {
  std::vector<const PaneLeaf*> out;
  std::vector<const WorkspacePane*> stack{&pane};
  while (!stack.empty()) {
    const WorkspacePane* node = stack.back();
    stack.pop_back();
    if (const auto* leaf = std::get_if<PaneLeaf>(&node->node)) {
      out.push_back(leaf);
    } else {
      const auto& split = std::get<PaneSplit>(node->node);
      stack.push_back(&*split.b);
      stack.push_back(&*split.a);
    }
  }
  return out;
}

std::optional<WorkspacePane> rewrite_pane_tree(WorkspacePane tree, std::size_t depth, const LeafRewrite& rewrite) {
  if (auto* leaf = std::get_if<PaneLeaf>(&tree.node)) return rewrite(std::move(*leaf));
  auto& split = std::get<PaneSplit>(tree.node);
  if (depth >= kMaxPaneDepth) {
    PaneLeaf first = *pane_leaves(tree).front();
    return rewrite(std::move(first));
  }
  auto a = rewrite_pane_tree(std::move(*split.a), depth + 1, rewrite);
  auto b = rewrite_pane_tree(std::move(*split.b), depth + 1, rewrite);
  if (!a && !b) return std::nullopt;
  if (!a) return b;
  if (!b) return a;
  const double ratio = std::isfinite(split.ratio) ? std::clamp(split.ratio, 0.02, 0.98) : 0.5;
  return WorkspacePane{PaneSplit{split.dir, ratio, PaneBox(std::move(*a)), PaneBox(std::move(*b))}};
}

std::string workspace_summary_text(const std::vector<WorkspaceWindow>& windows) {
  std::size_t tabs = 0;
  for (const auto& window : windows) tabs += window.tabs.size();
  return std::to_string(windows.size()) + (windows.size() == 1 ? " window, " : " windows, ") + std::to_string(tabs) +
         (tabs == 1 ? " tab" : " tabs");
}

std::vector<WorkspaceWindow> workspace_from_windows(const std::map<std::string, WorkspaceWindow>& reports,
                                                    const std::vector<WindowBoundsReport>& bounds,
                                                    const SessionLookup& lookup) {
  std::map<std::string, WindowBounds> measured;
  for (const auto& report : bounds) measured[report.window] = report.bounds;

  std::vector<const std::pair<const std::string, WorkspaceWindow>*> ordered;
  for (const auto& entry : reports) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return label_before(a->first, b->first); });
  if (ordered.size() > kMaxCapturedWindows) ordered.resize(kMaxCapturedWindows);

  std::vector<WorkspaceWindow> out;
  for (const auto* entry : ordered) {
    const auto& [label, window] = *entry;
    WorkspaceWindow captured;
    captured.main = label == "main";
    for (std::size_t i = 0; i < window.tabs.size() && captured.tabs.size() < kMaxCapturedTabs; ++i) {
      auto tab = capture_tab(window.tabs[i], lookup);
      if (!tab) continue;
      if (window.active && *window.active == i) captured.active = static_cast<std::uint32_t>(captured.tabs.size());
      captured.tabs.push_back(std::move(*tab));
    }
    if (captured.tabs.empty() && !captured.main) continue;
    if (auto found = measured.find(label); found != measured.end()) {
      captured.bounds = found->second;
    } else {
      captured.bounds = window.bounds;
    }
    out.push_back(std::move(captured));
  }
  if (out.empty() || !out.front().main) out.insert(out.begin(), WorkspaceWindow{true, std::nullopt, {}, std::nullopt});
  for (std::size_t i = 1; i < out.size(); ++i) out[i].main = false;
  return out;
}

WorkspaceTab restored_tab_entry(std::string_view title, const SessionTarget& target, std::string reason) {
  return WorkspaceTab{
      PlaceholderTab{title.empty() ? std::string("Session") : std::string(title), std::move(reason), target, {}}};
}

std::string failure_reason(bool host_missing, const CoreError& error) {
  if (host_missing) return "This host no longer exists.";
  if (error.kind() == CoreError::Kind::NotFound) return "Something this session needs no longer exists.";
  return upper_first(error.message());
}

RestoredWindows restore_windows(const std::vector<WorkspaceWindow>& windows, const RestoreEnvironment& env) {
  RestoredWindows out;
  for (const auto& window : windows) {
    WorkspaceWindow rebuilt{window.main, window.bounds, {}, std::nullopt};
    std::optional<std::size_t> active_at;
    for (std::size_t index = 0; index < window.tabs.size(); ++index) {
      const std::size_t first_added = rebuilt.tabs.size();
      const WorkspaceTab& tab = window.tabs[index];
      std::visit(
          [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, TerminalTab>) {
              std::vector<WorkspaceTab> queued;
              std::uint32_t given = 0, kept = 0;
              std::optional<std::uint32_t> focus;
              auto reopen_leaf = [&](PaneLeaf leaf) -> std::optional<WorkspacePane> {
                const std::uint32_t count = given++;
                if (!leaf.target) return std::nullopt;
                auto opened = env.open_session(*leaf.target);
                if (!opened) {
                  queued.push_back(restored_tab_entry(leaf.title, *leaf.target, std::move(opened.error())));
                  return std::nullopt;
                }
                if (t.focus && *t.focus == count) focus = kept;
                ++kept;
                leaf.session_id = opened->id;
                out.sessions.push_back(std::move(*opened));
                return WorkspacePane{std::move(leaf)};
              };
              auto layout = rewrite_pane_tree(t.layout, 0, reopen_leaf);
              if (layout) {
                TerminalTab again{t.title, std::move(*layout), std::nullopt, std::nullopt};
                if (focus && pane_leaves(again.layout).size() >= 2) again.focus = focus;
                if (t.side_panel) {
                  if (!t.side_panel->pane.target) {
                    again.side_panel = t.side_panel;
                  } else if (auto checked = env.check_target(*t.side_panel->pane.target); checked) {
                    again.side_panel = t.side_panel;
                  } else {
                    out.notices.push_back("The SFTP panel beside " + t.title + " was not reopened: " + checked.error());
                  }
                }
                rebuilt.tabs.push_back(WorkspaceTab{std::move(again)});
              }
              for (auto& placeholder : queued) rebuilt.tabs.push_back(std::move(placeholder));
            } else if constexpr (std::is_same_v<T, FilesTab>) {
              FilesTab again = t;
              for (auto& pane : again.panes) {
                if (!pane.target) continue;
                if (auto checked = env.check_target(*pane.target); !checked) {
                  pane.target.reset();
                  pane.path.reset();
                  pane.choose = true;
                  out.notices.push_back("A file pane in " + t.title + " shows the host picker instead: " +
                                        checked.error());
                }
              }
              rebuilt.tabs.push_back(WorkspaceTab{std::move(again)});
            } else if constexpr (std::is_same_v<T, DashboardTab>) {
              if (auto checked = env.check_dashboard(t.dashboard_id); checked) {
                rebuilt.tabs.push_back(tab);
              } else {
                rebuilt.tabs.push_back(
                    WorkspaceTab{PlaceholderTab{t.title, std::move(checked.error()), std::nullopt, t.dashboard_id}});
              }
            } else if constexpr (std::is_same_v<T, PlaceholderTab>) {
              if (!t.target) {
                rebuilt.tabs.push_back(tab);
                return;
              }
              auto opened = env.open_session(*t.target);
              if (!opened) {
                rebuilt.tabs.push_back(restored_tab_entry(t.title, *t.target, std::move(opened.error())));
                return;
              }
              const Uuid id = opened->id;
              out.sessions.push_back(std::move(*opened));
              rebuilt.tabs.push_back(single_leaf_terminal(t.title, *t.target, id));
            } else {
              rebuilt.tabs.push_back(tab);
            }
          },
          tab.kind);
      if (window.active && *window.active == index && rebuilt.tabs.size() > first_added) active_at = first_added;
    }
    if (active_at) {
      rebuilt.active = static_cast<std::uint32_t>(*active_at);
    } else if (!rebuilt.tabs.empty()) {
      rebuilt.active = 0;
    }
    if (rebuilt.tabs.empty() && !rebuilt.main) continue;
    out.windows.push_back(std::move(rebuilt));
  }
  return out;
}

std::size_t placeholder_count(const std::vector<WorkspaceWindow>& windows) {
  std::size_t count = 0;
  for (const auto& window : windows) {
    for (const auto& tab : window.tabs) count += std::holds_alternative<PlaceholderTab>(tab.kind) ? 1 : 0;
  }
  return count;
}

}  // namespace qor
