// The interface's icon set: simple 16-pixel line icons drawn with
// currentColor, so they follow the text colour of their button.

const paths: Record<string, string> = {
  plus: 'M8 3v10M3 8h10',
  search: 'M7 2.5a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9ZM10.5 10.5 14 14',
  lock: 'M4 7.5h8v6H4zM5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5',
  gear: 'M12.77 6.90L14.54 7.08L14.54 8.92L12.77 9.10L12.16 10.60L13.27 11.97L11.97 13.27L10.60 12.16L9.10 12.77L8.92 14.54L7.08 14.54L6.90 12.77L5.40 12.16L4.03 13.27L2.73 11.97L3.84 10.60L3.23 9.10L1.46 8.92L1.46 7.08L3.23 6.90L3.84 5.40L2.73 4.03L4.03 2.73L5.40 3.84L6.90 3.23L7.08 1.46L8.92 1.46L9.10 3.23L10.60 3.84L11.97 2.73L13.27 4.03L12.16 5.40ZM8 5.9a2.1 2.1 0 1 1 0 4.2a2.1 2.1 0 1 1 0-4.2Z',
  chevronLeft: 'M10 3 5 8l5 5',
  chevronRight: 'M6 3l5 5-5 5',
  folderPlus: 'M1.5 3.5h4l1.5 1.5h7.5v8h-13zM8 7v4M6 9h4',
  terminal: 'M2 3h12v10H2zM4.5 6l2 2-2 2M8 10.5h3.5',
  command: 'M2.5 4.5 5 7 2.5 9.5M7 4.5h6.5M7 9.5h6.5M2.5 12.5h11',
  key: 'M5.5 6.5a3 3 0 1 1 6 0 3 3 0 0 1-6 0ZM6.3 8.7 2 13v1.5h2V13h1.5v-1.5H7',
  close: 'M4 4l8 8M12 4l-8 8',
  sections: 'M2.5 3h11v3h-11zM2.5 8h11v5h-11z',
};

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <svg className="icon" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      <path d={paths[name] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
