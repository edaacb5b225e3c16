// The interface's icon set: simple 16-pixel line icons drawn with
// currentColor, so they follow the text colour of their button.

const paths: Record<string, string> = {
  plus: 'M8 3v10M3 8h10',
  search: 'M7 2.5a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9ZM10.5 10.5 14 14',
  lock: 'M4 7.5h8v6H4zM5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5',
  gear: 'M8 5.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5ZM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4',
  chevronLeft: 'M10 3 5 8l5 5',
  chevronRight: 'M6 3l5 5-5 5',
  folderPlus: 'M1.5 3.5h4l1.5 1.5h7.5v8h-13zM8 7v4M6 9h4',
  terminal: 'M2 3h12v10H2zM4.5 6l2 2-2 2M8 10.5h3.5',
  command: 'M3 5.5h10M3 10.5h6',
  key: 'M5.5 6.5a3 3 0 1 1 6 0 3 3 0 0 1-6 0ZM6.3 8.7 2 13v1.5h2V13h1.5v-1.5H7',
  close: 'M4 4l8 8M12 4l-8 8',
};

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <svg className="icon" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      <path d={paths[name] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
