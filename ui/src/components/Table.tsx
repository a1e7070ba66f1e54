import type { ComponentChildren } from 'preact';

// A column: its heading, what a row shows in it, and an optional look for its cells (the same for
// every row, or chosen by the row).
export type Column<T> = [label: string, cell: (row: T) => ComponentChildren, look?: string | ((row: T) => string)];

// A table of rows under a row of headings, scrolling sideways when the window is narrow.
export function Table<T>(props: {
  columns: Column<T>[];
  rows: T[];
  rowKey: (row: T) => string | number;
  rowLook?: (row: T) => string;
  class?: string;
}) {
  return (
    <div class="overflow-x-auto">
      <table class={`w-full text-sm ${props.class ?? ''}`}>
        <thead class="text-left text-xs text-muted">
          <tr>
            {props.columns.map(([label]) => (
              <th key={label} class="py-2 pr-3 font-medium">
                {label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.rows.map((row) => (
            <tr key={props.rowKey(row)} class={`border-t border-line ${props.rowLook?.(row) ?? ''}`}>
              {props.columns.map(([label, cell, look]) => (
                <td key={label} class={`py-2 pr-3 ${(typeof look === 'function' ? look(row) : look) ?? ''}`}>
                  {cell(row)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
