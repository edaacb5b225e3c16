// Sample text with highlight rules applied, as the terminal would draw it.

import type { CSSProperties } from 'react';

import { type CompiledRule, highlightSegments } from './highlight_match';

export function ruleStyle(rule: Pick<CompiledRule, 'fg' | 'bg' | 'bold' | 'italic' | 'underline'>, fallbackFg?: string): CSSProperties {
  const style: CSSProperties = {};
  if (rule.fg) style.color = rule.fg;
  if (rule.bg) style.background = rule.bg;
  if (rule.bold) style.fontWeight = 700;
  if (rule.italic) style.fontStyle = 'italic';
  if (rule.underline) style.boxShadow = `inset 0 -1px 0 ${rule.fg ?? fallbackFg ?? '#e6e6e6'}`;
  return style;
}

export function HighlightPreview({ lines, rules, style, label }: { lines: string[]; rules: CompiledRule[]; style?: CSSProperties; label: string }) {
  return (
    <pre className="hl-preview" style={style} aria-label={label}>
      {lines.map((line, i) => (
        <div key={i}>
          {highlightSegments(line, rules).map((seg, j) =>
            seg.rule ? (
              <span key={j} style={ruleStyle(seg.rule, typeof style?.color === 'string' ? style.color : undefined)}>
                {seg.text}
              </span>
            ) : (
              seg.text
            ),
          )}
          {line === '' && ' '}
        </div>
      ))}
    </pre>
  );
}
