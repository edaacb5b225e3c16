// The interface's request and reply types against the engine's own record
// declarations in its C++ headers: every request the interface builds names
// a method the engine has, with that method's keys in the engine's order,
// each nullable exactly when the engine's member is optional; every reply
// kind exists; and every TypeScript type named after an engine record has
// that record's keys, nullability, value kinds and enumeration names. A
// record that changes on one side only fails here, not in a user's window.

import ts from 'typescript';
import { beforeAll, describe, expect, it } from 'vitest';

import { type CppDeclarations, type CppField, readCppDeclarations, readNameTable } from '../../test/cpp_records';

const uiDir = new URL('../../../', import.meta.url).pathname;
const repoDir = new URL('../', `file://${uiDir}`).pathname;
// Headers of the engine, public and private: a record may sit in either.
const coreHeaders = [`${repoDir}core/include`, `${repoDir}core/src`];

// TypeScript types whose engine record has another name.
const RENAMED: Record<string, string> = {
  SessionLogSettingsReply: 'SessionLogSettingsView',
};

type Kind = 'string' | 'number' | 'boolean' | 'array' | 'object' | 'unknown';

interface Shape {
  nullable: boolean;
  kinds: Set<Kind>;
  // String literal names (TypeScript) or enumeration names (C++).
  names?: string[];
  element?: Shape;
}

let cpp: CppDeclarations;
let methodNames: string[];
let replyKinds: string[];
let checker: ts.TypeChecker;
let sources: ts.SourceFile[];

function read(path: string): string {
  const text = ts.sys.readFile(path);
  if (text === undefined) throw new Error(`cannot read ${path}`);
  return text;
}

beforeAll(() => {
  const headers = coreHeaders
    .flatMap((dir) => ts.sys.readDirectory(dir, ['.hpp', '.def'], undefined, ['**/*']))
    .map((path) => ({ path, text: read(path) }));
  cpp = readCppDeclarations(headers);
  // The method and reply-kind name tables, wherever their header stands.
  const table = (name: string) => headers.map((h) => readNameTable(h.text, name, headers)).find((names) => names.length > 0) ?? [];
  methodNames = table('kMethodNames');
  replyKinds = table('kResponseKindNames');

  const config = ts.readConfigFile(`${uiDir}tsconfig.json`, ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, uiDir);
  const roots = parsed.fileNames.filter((f) => !/\.test\.tsx?$/.test(f) && !f.includes('/src/test/'));
  const program = ts.createProgram(roots, parsed.options);
  checker = program.getTypeChecker();
  sources = program.getSourceFiles().filter((f) => roots.includes(f.fileName));
}, 60_000);

// --- Shapes -----------------------------------------------------------------

const NUMBERS = /^(std::)?(u?int(8|16|32|64)_t|int|unsigned|long|double|float|size_t|std::size_t)$/;
const STRINGS = new Set(['std::string', 'Uuid', 'SecretBuffer', 'std::string_view', 'qor::Uuid']);

function cppShape(type: string): Shape {
  const t = type.replace(/^const\s+/, '').trim();
  const inner = /^std::optional<(.+)>$/.exec(t);
  if (inner?.[1]) return { ...cppShape(inner[1]), nullable: true };
  const list = /^std::(vector|array|set)<([^,>]+(?:<[^>]*>)?)(,.*)?>$/.exec(t);
  if (list?.[2]) return { nullable: false, kinds: new Set(['array']), element: cppShape(list[2]) };
  if (STRINGS.has(t)) return { nullable: false, kinds: new Set(['string']) };
  if (t === 'bool') return { nullable: false, kinds: new Set(['boolean']) };
  if (NUMBERS.test(t)) return { nullable: false, kinds: new Set(['number']) };
  const name = t.replace(/^.*::/, '');
  const names = cpp.enums.get(name);
  if (names) return { nullable: false, kinds: new Set(['string']), names };
  if (cpp.records.has(name) || cpp.tagged.has(name) || /^std::map</.test(t)) {
    return { nullable: false, kinds: new Set(['object']) };
  }
  return { nullable: false, kinds: new Set(['unknown']) };
}

function tsShape(type: ts.Type): Shape {
  const parts = type.isUnion() ? type.types : [type];
  const shape: Shape = { nullable: false, kinds: new Set() };
  const names: string[] = [];
  let literalsOnly = true;
  for (const part of parts) {
    const f = part.flags;
    if (f & ts.TypeFlags.Null) shape.nullable = true;
    else if (f & ts.TypeFlags.Undefined) continue;
    else if (f & ts.TypeFlags.StringLiteral) {
      shape.kinds.add('string');
      names.push((part as ts.StringLiteralType).value);
    } else if (f & ts.TypeFlags.StringLike) {
      shape.kinds.add('string');
      literalsOnly = false;
    } else if (f & ts.TypeFlags.NumberLike) shape.kinds.add('number');
    else if (f & ts.TypeFlags.BooleanLike) shape.kinds.add('boolean');
    else if (f & (ts.TypeFlags.Unknown | ts.TypeFlags.Any)) shape.kinds.add('unknown');
    else if (checker.isArrayType(part)) {
      shape.kinds.add('array');
      const [element] = checker.getTypeArguments(part as ts.TypeReference);
      if (element) shape.element = tsShape(element);
    } else if (f & ts.TypeFlags.Object) shape.kinds.add('object');
    else shape.kinds.add('unknown');
  }
  if (names.length > 0 && literalsOnly) shape.names = names;
  return shape;
}

// What differs between the engine's value and the interface's, or null.
function compareShapes(engine: Shape, ui: Shape, depth = 0): string | null {
  if (engine.nullable !== ui.nullable) return engine.nullable ? 'the engine allows null, the interface does not' : 'the interface allows null, the engine does not';
  if (engine.kinds.has('unknown') || ui.kinds.has('unknown')) return null;
  const uiKinds = [...ui.kinds].sort().join('|');
  const engineKinds = [...engine.kinds].sort().join('|');
  if (uiKinds !== engineKinds) return `the engine has ${engineKinds}, the interface ${uiKinds}`;
  if (engine.names && ui.names) {
    const a = [...engine.names].sort().join(', ');
    const b = [...ui.names].sort().join(', ');
    if (a !== b) return `the engine names ${a}, the interface ${b}`;
  }
  if (engine.element && ui.element && depth < 3) {
    const inner = compareShapes(engine.element, ui.element, depth + 1);
    if (inner) return `element: ${inner}`;
  }
  return null;
}

// --- The interface's side -----------------------------------------------------

interface UiRequest {
  where: string;
  cmd: string;
  keys: Array<{ key: string; shape: Shape }>;
  kind: string | undefined;
  // The record names of the reply type (a list's or a nullable's own).
  replies: string[];
}

function location(node: ts.Node): string {
  const file = node.getSourceFile();
  const { line } = file.getLineAndCharacterOfPosition(node.getStart());
  return `${file.fileName.slice(uiDir.length)}:${line + 1}`;
}

function recordNames(type: ts.Type): string[] {
  const parts = type.isUnion() && !type.aliasSymbol ? type.types : [type];
  return parts.flatMap((part) => {
    if (part.flags & (ts.TypeFlags.Null | ts.TypeFlags.Void | ts.TypeFlags.Undefined)) return [];
    // A reply whose value is a bare string (a public key line) has no record.
    if (part.flags & ts.TypeFlags.String) return [];
    if (checker.isArrayType(part)) return recordNames(checker.getTypeArguments(part as ts.TypeReference)[0] ?? part);
    const symbol = part.aliasSymbol ?? part.getSymbol();
    return symbol ? [symbol.name] : [checker.typeToString(part)];
  });
}

function uiRequests(): UiRequest[] {
  const found: UiRequest[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'apiRequest') {
      const [request, kind] = node.arguments;
      if (request && ts.isObjectLiteralExpression(request)) {
        let cmd = '';
        const keys: UiRequest['keys'] = [];
        for (const property of request.properties) {
          if (!property.name || !ts.isIdentifier(property.name)) continue;
          const key = property.name.text;
          if (key === 'cmd' && ts.isPropertyAssignment(property) && ts.isStringLiteral(property.initializer)) {
            cmd = property.initializer.text;
            continue;
          }
          const valueNode = ts.isPropertyAssignment(property) ? property.initializer : property.name;
          keys.push({ key, shape: tsShape(checker.getTypeAtLocation(valueNode)) });
        }
        const reply = node.typeArguments?.[0];
        found.push({
          where: location(node),
          cmd,
          keys,
          kind: kind && ts.isStringLiteral(kind) ? kind.text : undefined,
          replies: reply ? recordNames(checker.getTypeFromTypeNode(reply)) : [],
        });
      }
    }
    ts.forEachChild(node, visit);
  };
  for (const file of sources) visit(file);
  return found;
}

// Every exported interface and type alias of the interface's own files.
function uiTypes(): Map<string, { type: ts.Type; where: string }> {
  const found = new Map<string, { type: ts.Type; where: string }>();
  for (const file of sources) {
    for (const statement of file.statements) {
      if (!ts.isInterfaceDeclaration(statement) && !ts.isTypeAliasDeclaration(statement)) continue;
      if (!statement.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)) continue;
      const symbol = checker.getSymbolAtLocation(statement.name);
      if (symbol) found.set(statement.name.text, { type: checker.getDeclaredTypeOfSymbol(symbol), where: location(statement) });
    }
  }
  return found;
}

function properties(type: ts.Type): Map<string, { shape: Shape; optional: boolean }> {
  const found = new Map<string, { shape: Shape; optional: boolean }>();
  for (const symbol of checker.getPropertiesOfType(type)) {
    const declaration = symbol.valueDeclaration ?? symbol.declarations?.[0];
    const propertyType = declaration ? checker.getTypeOfSymbolAtLocation(symbol, declaration) : checker.getTypeOfSymbol(symbol);
    found.set(symbol.name, { shape: tsShape(propertyType), optional: (symbol.flags & ts.SymbolFlags.Optional) !== 0 });
  }
  return found;
}

// What differs between a record's fields and a TypeScript object type. A
// type with an index signature is a view of part of the record: its keys
// must exist, but it need not name them all.
function compareRecord(fields: CppField[], type: ts.Type, skip: string | null): string[] {
  const problems: string[] = [];
  const partial = checker.getIndexInfosOfType(type).length > 0;
  const ui = properties(type);
  if (skip) ui.delete(skip);
  for (const field of fields) {
    const own = ui.get(field.key);
    if (!own) {
      if (!partial) problems.push(`${field.key}: missing in the interface`);
      continue;
    }
    // Reading a key as optional is harmless where the engine may write null.
    if (own.optional && !field.omitIfAbsent && !cppShape(field.type).nullable) {
      problems.push(`${field.key}: optional in the interface, always written by the engine`);
    }
    if (!own.optional && field.omitIfAbsent) problems.push(`${field.key}: the engine may leave it out`);
    const difference = compareShapes(cppShape(field.type), own.shape);
    if (difference) problems.push(`${field.key}: ${difference}`);
  }
  const known = new Set(fields.map((f) => f.key));
  for (const key of ui.keys()) if (!known.has(key)) problems.push(`${key}: not a key of the engine's record`);
  return problems;
}

// --- Tests ------------------------------------------------------------------

describe('the engine declarations', () => {
  it('read members declared several to a line, each with the line\'s type', () => {
    const text = `struct Counts {
      std::uint32_t groups = 0, hosts = 0,
                    clips{};
      std::map<std::string, int> names, extra;
      static constexpr auto json_fields() {
        using C = Counts;
        return json::record("Counts", json::field("groups", &C::groups), json::field("clips", &C::clips),
                            json::field("extra", &C::extra));
      }
    };`;
    const read = readCppDeclarations([{ path: 'counts.hpp', text }]);
    expect(read.unreadable).toEqual([]);
    expect(read.records.get('Counts')?.map((f) => [f.key, f.type])).toEqual([
      ['groups', 'std::uint32_t'],
      ['clips', 'std::uint32_t'],
      ['extra', 'std::map<std::string, int>'],
    ]);
  });

  it('are all readable', () => {
    expect(cpp.unreadable).toEqual([]);
    expect(methodNames).toHaveLength(170);
    expect(replyKinds).toContain('unit');
    expect(cpp.tagged.get('Command')?.variants.size).toBeGreaterThan(40);
  });
});

describe('requests', () => {
  it('the interface builds some', () => {
    expect(uiRequests().length).toBeGreaterThan(50);
  });

  it('name a method of the engine and a reply kind it has', () => {
    const problems = uiRequests().flatMap((r) => [
      ...(methodNames.includes(r.cmd) ? [] : [`${r.where}: no method "${r.cmd}"`]),
      ...(r.kind !== undefined && replyKinds.includes(r.kind) ? [] : [`${r.where}: ${r.cmd} expects no reply kind "${r.kind}"`]),
    ]);
    expect(problems).toEqual([]);
  });

  // Terminal input travels through the shell's own channel command, never
  // through the engine's method.
  const NEVER_CALLED: Record<string, string> = { sessionInput: 'input goes through the shell command session_input' };

  it('call every method of the engine from one place each, but those never called', () => {
    const sites = new Map<string, string[]>();
    for (const r of uiRequests()) sites.set(r.cmd, [...(sites.get(r.cmd) ?? []), r.where]);
    const missing = methodNames.filter((name) => !sites.has(name) && !(name in NEVER_CALLED));
    const repeated = [...sites].filter(([, where]) => where.length > 1).map(([cmd, where]) => `${cmd}: ${where.join(', ')}`);
    const called = Object.keys(NEVER_CALLED).filter((name) => sites.has(name) || !methodNames.includes(name));
    expect({ missing, repeated, called }).toEqual({ missing: [], repeated: [], called: [] });
  });

  it("send the method's keys in the engine's order, nullable where the engine's member is optional", () => {
    const commands = cpp.tagged.get('Command')?.variants ?? new Map<string, CppField[]>();
    const problems: string[] = [];
    for (const request of uiRequests()) {
      const fields = commands.get(request.cmd) ?? [];
      const engineKeys = fields.map((f) => f.key).join(', ');
      const uiKeys = request.keys.map((k) => k.key).join(', ');
      if (engineKeys !== uiKeys) {
        problems.push(`${request.where}: ${request.cmd} sends (${uiKeys}), the engine reads (${engineKeys})`);
        continue;
      }
      fields.forEach((field, i) => {
        const given = request.keys[i];
        const difference = given && compareShapes(cppShape(field.type), given.shape);
        if (difference) problems.push(`${request.where}: ${request.cmd}.${field.key}: ${difference}`);
      });
    }
    expect(problems).toEqual([]);
  });
});

describe('replies', () => {
  it('are typed with engine records, so the record checks below cover them', () => {
    const problems = uiRequests().flatMap((r) =>
      r.replies.filter((name) => !cpp.records.has(RENAMED[name] ?? name) && !cpp.tagged.has(RENAMED[name] ?? name)).map((name) => `${r.where}: ${r.cmd} replies with ${name}`),
    );
    expect(problems).toEqual([]);
  });
});

describe('records', () => {
  it('the interface names some after engine records', () => {
    const names = [...uiTypes().keys()].filter((n) => cpp.records.has(RENAMED[n] ?? n) || cpp.tagged.has(RENAMED[n] ?? n));
    expect(names.length).toBeGreaterThan(20);
  });

  it("have the engine record's keys, nullability and value kinds", () => {
    const problems: string[] = [];
    for (const [name, { type, where }] of uiTypes()) {
      const fields = cpp.records.get(RENAMED[name] ?? name);
      if (!fields) continue;
      for (const problem of compareRecord(fields, type, null)) problems.push(`${where}: ${name}.${problem}`);
    }
    expect(problems).toEqual([]);
  });

  it('tagged records have the same variants, each with its keys', () => {
    const problems: string[] = [];
    for (const [name, { type, where }] of uiTypes()) {
      const tagged = cpp.tagged.get(RENAMED[name] ?? name);
      if (!tagged || !tagged.tagKey) continue;
      const tagKey = tagged.tagKey;
      const members = type.isUnion() ? type.types : [type];
      const seen = new Set<string>();
      for (const member of members) {
        const tagSymbol = member.getProperty(tagKey);
        const tagType = tagSymbol && checker.getTypeOfSymbol(tagSymbol);
        const tag = tagType?.isStringLiteral() ? tagType.value : undefined;
        if (tag === undefined) {
          problems.push(`${where}: ${name} has a member without a "${tagKey}" name`);
          continue;
        }
        seen.add(tag);
        const fields = tagged.variants.get(tag);
        if (!fields) {
          problems.push(`${where}: ${name} variant "${tag}" is not the engine's`);
          continue;
        }
        for (const problem of compareRecord(fields, member, tagKey)) problems.push(`${where}: ${name}.${tag}.${problem}`);
      }
      for (const tag of tagged.variants.keys()) if (!seen.has(tag)) problems.push(`${where}: ${name} lacks the variant "${tag}"`);
    }
    expect(problems).toEqual([]);
  });
});
