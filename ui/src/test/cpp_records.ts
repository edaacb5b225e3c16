// Reads the engine's JSON record declarations out of its C++ headers, so a
// test can hold the interface's request and reply types against them. It
// understands the one way records are declared (json::record, variant_of,
// unit_variant and tagged inside `json_fields()`, named enums through
// `json_enum_names`); anything it cannot read it reports instead of guessing.

export interface CppField {
  key: string;
  // The member's C++ type as written ("std::optional<Uuid>").
  type: string;
  // Missing key takes the member's default when reading.
  defaulted: boolean;
  // The writer leaves the key out when the optional holds nothing.
  omitIfAbsent: boolean;
}

export interface CppDeclarations {
  // json::record(…) by the C++ type that declares it: its fields in key order.
  records: Map<string, CppField[]>;
  // Tagged records: the tag key and each variant's fields beside the tag.
  tagged: Map<string, { tagKey: string | null; variants: Map<string, CppField[]> }>;
  // Named enums: their JSON names in declaration order.
  enums: Map<string, string[]>;
  // Fields whose member or owner could not be found.
  unreadable: string[];
}

function stripComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/[^\n]*/g, '');
}

// The text between the bracket at `open` and its partner.
function balanced(text: string, open: number): { inner: string; end: number } {
  const pairs: Record<string, string> = { '(': ')', '{': '}', '<': '>' };
  const first = text[open] ?? '';
  const close = pairs[first];
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === first) depth++;
    else if (c === close && --depth === 0) return { inner: text.slice(open + 1, i), end: i };
  }
  return { inner: text.slice(open + 1), end: text.length };
}

// Member declarations of a struct body: functions' bodies dropped, then one
// statement per semicolon at the body's own level.
function members(body: string): Map<string, string> {
  let flat = '';
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (c === '{') {
      const { end } = balanced(body, i);
      const before = flat.trimEnd();
      // A function body follows `)` (maybe with const/noexcept/override); an
      // initializer list follows a name or `=`.
      if (/\)\s*(const|noexcept|override|final|\s)*$/.test(before)) {
        flat += ';';
      } else {
        flat += ' {}';
      }
      i = end;
      continue;
    }
    flat += c;
  }
  const found = new Map<string, string>();
  for (const raw of flat.split(';')) {
    const statement = raw.replace(/\s+/g, ' ').replace(/^\s*(public|private|protected):/, '').trim();
    if (!statement || /^(static|friend|using|template|enum|struct|class|return|typedef|explicit|virtual|~)/.test(statement)) continue;
    if ((statement.split('=')[0] ?? '').includes('(')) continue;
    // "std::uint32_t a = 0, b = 0": every further declarator shares the first one's type.
    const [first, ...more] = topLevelParts(statement);
    const m = /^(?:mutable |const )?(.+?)\s+(\w+)\s*(?:=.*|\{\})?$/.exec(first ?? '');
    if (!m?.[1] || !m[2]) continue;
    const type = m[1].trim();
    found.set(m[2], type);
    for (const part of more) {
      const name = /^(\w+)\s*(?:=.*|\{\})?$/.exec(part.trim())?.[1];
      if (name) found.set(name, type);
    }
  }
  return found;
}

// A statement split at the commas outside brackets.
function topLevelParts(statement: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < statement.length; i++) {
    const c = statement[i];
    if (c === '<' || c === '(' || c === '[' || c === '{') depth++;
    else if (c === '>' || c === ')' || c === ']' || c === '}') depth--;
    else if (c === ',' && depth === 0) {
      parts.push(statement.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(statement.slice(start));
  return parts;
}

function stringArgs(args: string): string[] {
  return [...args.matchAll(/^\s*"([^"]*)"|,\s*"([^"]*)"/g)].map((m) => m[1] ?? m[2] ?? '');
}

export function readCppDeclarations(headers: Array<{ path: string; text: string }>): CppDeclarations {
  // Struct names repeat across namespaces and nestings: a field's owner is
  // looked up in its own file first, preferring the struct around it.
  const structs: Array<{ name: string; path: string; start: number; end: number; members: Map<string, string> }> = [];
  const findStruct = (name: string, path: string, at: number) => {
    const named = structs.filter((s) => s.name === name);
    return (
      named.find((s) => s.path === path && s.start <= at && at <= s.end) ??
      named.find((s) => s.path === path) ??
      named[0]
    );
  };
  const files = headers.map((h) => ({ path: h.path, text: stripComments(h.text) }));
  const decl: CppDeclarations = {
    records: new Map(),
    tagged: new Map(),
    enums: new Map(),
    unreadable: [],
  };

  for (const { path, text } of files) {
    for (const m of text.matchAll(/\bstruct\s+(\w+)(?:\s+final)?\s*(?::[^{;]*)?\{/g)) {
      const open = (m.index ?? 0) + m[0].length - 1;
      const { inner, end } = balanced(text, open);
      structs.push({ name: m[1] ?? '', path, start: open, end, members: members(inner) });
    }
    for (const m of text.matchAll(/json_enum_names\((\w+)\)\s*\{\s*return\s+std::array<[^>]*>\s*\{([^}]*)\}/g)) {
      decl.enums.set(m[1] ?? '', namesIn(m[2] ?? '', headers));
    }
  }

  for (const { path, text } of files) {
    const aliasAt = (name: string, at: number): string => {
      let resolved = name;
      for (const m of text.slice(0, at).matchAll(new RegExp(`using\\s+${name}\\s*=\\s*([\\w:]+)\\s*;`, 'g'))) {
        resolved = (m[1] ?? name).replace(/^.*::/, '');
      }
      return resolved;
    };
    const optionAt = (name: string, at: number): string => {
      const short = name.replace(/^json::/, '');
      let resolved = short;
      for (const m of text.slice(0, at).matchAll(new RegExp(`constexpr\\s+auto\\s+${short}\\s*=\\s*json::(\\w+)\\s*;`, 'g'))) {
        resolved = m[1] ?? short;
      }
      return resolved;
    };
    const readFields = (args: string, at: number, where: string): CppField[] => {
      const fields: CppField[] = [];
      for (const f of args.matchAll(/json::field\(\s*"(\w+)"\s*,\s*&(\w+)::(\w+)\s*((?:,\s*[\w:]+\s*)*)\)/g)) {
        const owner = aliasAt(f[2] ?? '', at);
        const member = f[3] ?? '';
        const options = (f[4] ?? '')
          .split(',')
          .map((o) => o.trim())
          .filter(Boolean)
          .map((o) => optionAt(o, at));
        const type = findStruct(owner, path, at)?.members.get(member);
        if (type === undefined) decl.unreadable.push(`${where}: ${f[1]} (${owner}::${member}) in ${path}`);
        fields.push({
          key: f[1] ?? '',
          type: type ?? 'unknown',
          defaulted: options.some((o) => o === 'defaulted' || o === 'null_as_default'),
          omitIfAbsent: options.includes('omit_if_absent'),
        });
      }
      return fields;
    };
    const ownerStruct = (at: number): string | undefined => {
      let last: string | undefined;
      for (const m of text.slice(0, at).matchAll(/\bstruct\s+(\w+)(?:\s+final)?\s*(?::[^{;]*)?\{/g)) last = m[1];
      return last;
    };
    const variant = (tagged: string) => {
      let entry = decl.tagged.get(tagged);
      if (!entry) decl.tagged.set(tagged, (entry = { tagKey: null, variants: new Map() }));
      return entry;
    };

    for (const m of text.matchAll(/json::(record|variant_of|unit_variant|empty_record|tagged)\s*(<[^>]*>)?\s*\(/g)) {
      const at = m.index ?? 0;
      const { inner } = balanced(text, at + m[0].length - 1);
      const strings = stringArgs(inner);
      const kind = m[1];
      const name = strings[0] ?? '';
      const struct = ownerStruct(at);
      if (kind === 'record' || kind === 'empty_record') {
        // Keyed by the C++ type: a few records borrow another's name for
        // their messages (a credential's backup form is "CredentialRecord").
        const key = struct ?? name;
        decl.records.set(decl.records.has(key) ? `${key} (${path})` : key, readFields(inner, at, name));
      } else if (kind === 'variant_of' || kind === 'unit_variant') {
        const tag = strings[1] ?? '';
        variant(name).variants.set(tag, kind === 'unit_variant' ? [] : readFields(inner, at, `${name}::${tag}`));
      } else if (kind === 'tagged') {
        variant(name).tagKey = strings[1] ?? null;
      }
    }
  }
  return decl;
}

// The names of a `std::array<std::string_view, N> name = {…}` table.
// `files` holds the lists a table may include.
export function readNameTable(text: string, table: string, files: Array<{ path: string; text: string }> = []): string[] {
  const clean = stripComments(text);
  const at = clean.search(new RegExp(`\\b${table}\\s*=\\s*\\{`));
  if (at < 0) return [];
  const open = clean.indexOf('{', at);
  return namesIn(balanced(clean, open).inner, files);
}

// The names of a list file, one `MACRO(Enumerator, "name")` a line, in order.
export function readListNames(text: string): string[] {
  return [...stripComments(text).matchAll(/^\s*\w+\(\s*\w+\s*,\s*"([^"]*)"\s*\)/gm)].map((m) => m[1] ?? '');
}

// The quoted names of a table's body, or those of the list file it includes
// (`#include "qor/events/events.def"`), found in `files` by its path.
function namesIn(body: string, files: Array<{ path: string; text: string }>): string[] {
  const included = /#include\s+"([^"]+\.def)"/.exec(body)?.[1];
  if (included !== undefined) {
    const list = files.find((f) => f.path.endsWith(`/${included}`));
    return list ? readListNames(list.text) : [];
  }
  return [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1] ?? '');
}
