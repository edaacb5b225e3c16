// The import rules that keep the interface in layers:
// - base/ (API transport and client, stores, toasts, dialogs, menus, slots)
//   imports nothing outside itself, and nothing of the demo's engine kept
//   in it but from that engine's own files: the page's entry hands the demo
//   to the transport and the platform;
// - events/ (the router) imports only base/;
// - a feature folder reaches another feature only through that feature's
//   index.ts, never into its files;
// - nothing but tests imports the test helpers in test/;
// - no feature reaches, through any chain of imports of other features,
//   back to itself: a feature uses only features below it, and those
//   above plug into it through slots;
// - only the offline demo's own files (its engine in base/api/demo/, its
//   loader demo.ts, each feature's demo.ts and the list that gathers them)
//   import the demo's files, and the page reaches the demo only through the
//   lazy import in offline_demo.ts that the program's build replaces, so the
//   program carries none of it. A feature's demo part may use another's
//   (update runs join the fleet's run list);
// - no file reaches, through any chain of imports, back to itself.
// The files at the root of src/ compose the page and may import anything
// but the demo.
// Beside them, one rule over the texts of the whole program: every feature
// of the Linux build is built, so no text says otherwise.

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const srcDir = new URL('./', import.meta.url).pathname;
const LOW = new Set(['base', 'events', 'test']);

// Where a feature's own file loads the list of every feature's views: the
// shell's main view loads them with itself, the demo's loader every
// feature's part of the demo.
const COMPOSITION_USERS: Record<string, string[]> = {
  'shell/main_view.tsx': ['main_view_features.ts'],
};

const isDemo = (path: string) =>
  path === 'demo.ts' || path === 'base/api/demo.ts' || path.startsWith('base/api/demo/') || path === 'demo_features.ts' || /^[^/]+\/demo\.ts$/.test(path);
// The entry's lazy import of the demo, which it hands to the transport and
// the platform: the one way in.
const DEMO_DOORS: Record<string, string> = { 'offline_demo.ts': 'demo.ts' };

interface Edge {
  from: string;
  to: string;
}

function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = new URL(specifier, `file://${srcDir}${from}`).pathname.slice(srcDir.length);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (ts.sys.fileExists(`${srcDir}${candidate}`) && !ts.sys.directoryExists(`${srcDir}${candidate}`)) return candidate;
  }
  return `${base} (missing)`;
}

function edges(): Edge[] {
  const files = ts.sys
    .readDirectory(srcDir, ['.ts', '.tsx'], undefined, ['**/*'])
    .map((path) => path.slice(srcDir.length));
  return files.flatMap((from) => {
    const text = ts.sys.readFile(`${srcDir}${from}`) ?? '';
    const { importedFiles } = ts.preProcessFile(text, true, true);
    return importedFiles.flatMap(({ fileName }) => {
      const to = resolve(from, fileName);
      return to === null ? [] : [{ from, to }];
    });
  });
}

const isTest = (path: string) => /\.test\.tsx?$/.test(path) || path.startsWith('test/');
const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : null);

function problem({ from, to }: Edge): string | null {
  const fromFolder = folderOf(from);
  const toFolder = folderOf(to);
  if (to.endsWith('(missing)')) return `${from} imports ${to}`;
  if (!isTest(from) && fromFolder === 'base' && !isDemo(from) && isDemo(to)) return `base/ reaches up: ${from} imports the demo's ${to}`;
  if (!isTest(from) && isDemo(to) && !isDemo(from) && DEMO_DOORS[from] !== to) return `${from} loads the demo's ${to}, which the program must not carry`;
  if (fromFolder === null) return null;
  if (toFolder === 'test' && !isTest(from)) return `${from} imports the test helper ${to}`;
  if (isTest(from)) return null;
  if (toFolder === null && COMPOSITION_USERS[from]?.includes(to)) return null;
  if (fromFolder === 'base' && toFolder !== 'base') return `base/ reaches up: ${from} imports ${to}`;
  if (fromFolder === 'events' && toFolder !== 'base' && toFolder !== 'events') return `events/ reaches up: ${from} imports ${to}`;
  if (toFolder === null) return `${from} imports the page's own ${to}`;
  if (LOW.has(toFolder) || toFolder === fromFolder) return null;
  if (to === `${toFolder}/index.ts`) return null;
  if (isDemo(from) && to === `${toFolder}/demo.ts`) return null;
  return `${from} reaches into ${to}; import it from ${toFolder}/index.ts`;
}

// Feature to feature imports of the features' own files, not their tests:
// for each folder, the folders it imports, each with the first import that
// does so.
type FeatureGraph = Map<string, Map<string, Edge>>;

function featureGraph(all: Edge[]): FeatureGraph {
  const graph: FeatureGraph = new Map();
  for (const edge of all) {
    const from = folderOf(edge.from);
    const to = folderOf(edge.to);
    if (from === null || to === null || from === to || LOW.has(from) || LOW.has(to) || isTest(edge.from)) continue;
    const targets = graph.get(from) ?? new Map<string, Edge>();
    if (!targets.has(to)) targets.set(to, edge);
    graph.set(from, targets);
  }
  return graph;
}

// Every cycle of the graph, each written once from its alphabetically first
// folder: "a → b → a (a/x.ts imports b/index.ts; b/y.ts imports a/index.ts)".
// The walks from a folder go only through folders after it, so no cycle is
// found twice; the graph of a few dozen folders keeps this cheap.
function featureCycles(graph: FeatureGraph): string[] {
  const found: string[] = [];
  const targets = (folder: string) => [...(graph.get(folder)?.keys() ?? [])].sort();
  for (const start of [...graph.keys()].sort()) {
    const walk = (chain: string[]) => {
      for (const next of targets(chain[chain.length - 1]!)) {
        if (next === start) found.push(describeCycle(graph, chain));
        else if (next > start && !chain.includes(next)) walk([...chain, next]);
      }
    };
    walk([start]);
  }
  return found;
}

function describeCycle(graph: FeatureGraph, folders: string[]): string {
  const hops = folders.map((from, i) => graph.get(from)!.get(folders[(i + 1) % folders.length]!)!);
  return `${[...folders, folders[0]].join(' → ')} (${hops.map((e) => `${e.from} imports ${e.to}`).join('; ')})`;
}

// Every circle of imports between the files themselves, tests left out:
// each group of files that reach one another, sorted, in the order their
// first file sorts. A lazy import or one of types alone counts too: either
// ties the files' layers together as much as a plain one.
function fileCycles(all: Edge[]): string[][] {
  const graph = new Map<string, string[]>();
  for (const { from, to } of all) {
    if (isTest(from) || isTest(to)) continue;
    graph.set(from, [...(graph.get(from) ?? []), to]);
  }
  // Tarjan's strongly connected components, kept iterative so that a long
  // chain of imports cannot overflow the stack.
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  for (const root of [...graph.keys()].sort()) {
    if (order.has(root)) continue;
    const work: Array<{ file: string; next: number }> = [{ file: root, next: 0 }];
    order.set(root, order.size);
    low.set(root, order.get(root)!);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const top = work[work.length - 1]!;
      const targets = graph.get(top.file) ?? [];
      if (top.next < targets.length) {
        const to = targets[top.next++]!;
        if (!order.has(to)) {
          order.set(to, order.size);
          low.set(to, order.get(to)!);
          stack.push(to);
          onStack.add(to);
          work.push({ file: to, next: 0 });
        } else if (onStack.has(to)) low.set(top.file, Math.min(low.get(top.file)!, order.get(to)!));
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.file, Math.min(low.get(parent.file)!, low.get(top.file)!));
      if (low.get(top.file) !== order.get(top.file)) continue;
      const group: string[] = [];
      for (let file = stack.pop()!; ; file = stack.pop()!) {
        onStack.delete(file);
        group.push(file);
        if (file === top.file) break;
      }
      if (group.length > 1 || targets.includes(top.file)) groups.push(group.sort());
    }
  }
  return groups.sort((a, b) => a[0]!.localeCompare(b[0]!));
}

describe('import boundaries', () => {
  it('finds the imports it judges', () => {
    const all = edges();
    expect(all.length).toBeGreaterThan(300);
    // The judge itself: a reach into another feature's file and a lower
    // layer reaching up are caught; the features' own files and the page's
    // root files pass.
    expect(problem({ from: 'clips/clips_store.ts', to: 'terminal/tabs_store.ts' })).toMatch(/reaches into/);
    expect(problem({ from: 'base/core_data.ts', to: 'terminal/index.ts' })).toMatch(/base\/ reaches up/);
    expect(problem({ from: 'events/router.ts', to: 'vault/index.ts' })).toMatch(/events\/ reaches up/);
    expect(problem({ from: 'tree/tree_view.tsx', to: 'test/fake_bridge.ts' })).toMatch(/test helper/);
    expect(problem({ from: 'clips/clips_store.ts', to: 'terminal/index.ts' })).toBeNull();
    expect(problem({ from: 'event_routes.ts', to: 'clips/routes.ts' })).toBeNull();
  });

  it.each([
    // The program's own files, a root file included, never load a part of the demo.
    ['fleet/fleet_tab.tsx', 'fleet/demo.ts', /demo's fleet\/demo\.ts/],
    ['main.tsx', 'demo_features.ts', /demo's demo_features\.ts/],
    ['clips/clips_store.ts', 'base/api/demo/demo_engine.ts', /demo's base\/api\/demo\/demo_engine\.ts/],
    ['base/api/client.ts', 'base/api/demo.ts', /demo's base\/api\/demo\.ts/],
    // The demo's parts use the demo's engine and each other's parts, not a feature's other files.
    ['updates/demo.ts', 'fleet/demo.ts', null],
    ['updates/demo.ts', 'fleet/fleet_store.ts', /reaches into/],
    ['fleet/demo.ts', 'base/api/demo/demo_engine.ts', null],
    ['demo.ts', 'demo_features.ts', null],
    ['demo_features.ts', 'fleet/demo.ts', null],
    ['offline_demo.ts', 'demo.ts', null],
    ['start.tsx', 'demo.ts', /demo's demo\.ts/],
    // Nothing in base/ but the demo's engine reaches the demo, not even the
    // transport or the platform; the engine reaches no feature's part.
    ['base/api/transport.ts', 'demo.ts', /base\/ reaches up/],
    ['base/api/platform.ts', 'base/api/demo/demo_platform.ts', /base\/ reaches up/],
    ['base/api/demo/demo_engine.ts', 'demo_features.ts', /base\/ reaches up/],
    ['base/api/demo/demo_engine.ts', 'fleet/demo.ts', /base\/ reaches up/],
    ['base/api/demo/demo_platform.ts', 'base/api/demo/demo_files.ts', null],
  ] as const)('judges the demo import %s → %s', (from, to, verdict) => {
    if (verdict === null) expect(problem({ from, to })).toBeNull();
    else expect(problem({ from, to })).toMatch(verdict);
  });

  it('are kept by every file', () => {
    expect(edges().map(problem).filter((p) => p !== null)).toEqual([]);
  });

  it('finds the cycles between features', () => {
    const graphOf = (...imports: Array<[string, string]>) => featureGraph(imports.map(([from, to]) => ({ from, to })));
    // A chain through three features, one of two features, a test's import
    // and the layers below, which close no loop.
    const graph = graphOf(
      ['a/x.ts', 'b/index.ts'],
      ['b/y.ts', 'c/index.ts'],
      ['c/z.ts', 'a/index.ts'],
      ['c/z.ts', 'd/index.ts'],
      ['d/w.ts', 'c/index.ts'],
      ['d/w.test.ts', 'e/index.ts'],
      ['e/v.ts', 'd/index.ts'],
      ['e/v.ts', 'base/store.ts'],
      ['events/router.ts', 'e/index.ts'],
    );
    expect(featureCycles(graph)).toEqual([
      'a → b → c → a (a/x.ts imports b/index.ts; b/y.ts imports c/index.ts; c/z.ts imports a/index.ts)',
      'c → d → c (c/z.ts imports d/index.ts; d/w.ts imports c/index.ts)',
    ]);
    expect(featureCycles(graphOf(['a/x.ts', 'b/index.ts'], ['a/x.ts', 'c/index.ts'], ['b/y.ts', 'c/index.ts']))).toEqual([]);
  });

  it('leave no cycle between features', () => {
    expect(featureCycles(featureGraph(edges()))).toEqual([]);
  });

  it('finds the circles between files', () => {
    const of = (...imports: Array<[string, string]>) => fileCycles(imports.map(([from, to]) => ({ from, to })));
    // A circle through three files of two folders, one of two files in one
    // folder, a file that imports itself, a chain that closes no circle, and
    // a circle only a test closes.
    expect(
      of(
        ['base/api/transport.ts', 'demo.ts'],
        ['demo.ts', 'fleet/demo.ts'],
        ['fleet/demo.ts', 'base/api/transport.ts'],
        ['files/open.ts', 'files/browser_tab.tsx'],
        ['files/browser_tab.tsx', 'files/open.ts'],
        ['files/browser_tab.tsx', 'files/sftp_store.ts'],
        ['notes/notes.ts', 'notes/notes.ts'],
        ['main.tsx', 'start.tsx'],
        ['start.tsx', 'app.tsx'],
        ['clips/clips_store.ts', 'clips/clips.test.ts'],
        ['clips/clips.test.ts', 'clips/clips_store.ts'],
      ),
    ).toEqual([
      ['base/api/transport.ts', 'demo.ts', 'fleet/demo.ts'],
      ['files/browser_tab.tsx', 'files/open.ts'],
      ['notes/notes.ts'],
    ]);
  });

  it('leave no circle between files', () => {
    expect(fileCycles(edges())).toEqual([]);
  });

  it('every feature folder has an index.ts', () => {
    const folders = ts.sys.getDirectories(srcDir).filter((name) => !LOW.has(name));
    const missing = folders.filter((name) => !ts.sys.fileExists(`${srcDir}${name}/index.ts`));
    expect(missing).toEqual([]);
  });
});

describe('texts of the program', () => {
  // The Linux build leaves out only what needs Windows; a text may say so
  // for those, on a line that names the Windows feature.
  const WINDOWS_ONLY = /Windows|Hello|DPAPI|Pageant|PuTTY|registry|snapping|revocation/i;
  const PHRASES = /not available in this build|not part of this build/i;

  it('never say that a feature is missing from this build, but for the Windows-only ones', () => {
    const root = new URL('../../', import.meta.url).pathname;
    const files = ['core/src', 'core/include', 'desktop/src', 'ui/src'].flatMap((dir) =>
      ts.sys.readDirectory(`${root}${dir}`, ['.cpp', '.hpp', '.h', '.c', '.def', '.ts', '.tsx', '.html'], ['**/*.test.ts', '**/*.test.tsx']),
    );
    expect(files.length).toBeGreaterThan(500);
    const found = files.flatMap((path) =>
      (ts.sys.readFile(path) ?? '')
        .split('\n')
        .map((line, i) => ({ line, at: `${path.slice(root.length)}:${i + 1}` }))
        .filter(({ line }) => PHRASES.test(line) && !WINDOWS_ONLY.test(line))
        .map(({ at, line }) => `${at}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });
});
