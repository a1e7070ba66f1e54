// @vitest-environment node
// The palette: every colour is written once, in the theme of the style sheet, and every name the
// code gives a colour is one the theme defines. A misspelt colour class or variable fails
// nowhere else: the style sheet builder drops the class and the canvas draws in black.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { compile } from 'tailwindcss';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new URL('../src/', import.meta.url));
const STYLE = join(SRC, 'style.css');
const style = readFileSync(STYLE, 'utf8');
const theme = /@theme\s*\{([^}]*)\}/.exec(style)![1];
const outsideTheme = style.replace(theme, '');

const HEX = /#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{3,4})\b/gi;

// The code, without its comments, by file.
const code = readdirSync(SRC, { recursive: true, encoding: 'utf8' })
  .filter((name) => /\.tsx?$/.test(name))
  .map((name) => ({
    name,
    text: readFileSync(join(SRC, name), 'utf8')
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .replace(/^\s*\/\/.*$/gm, '')
      .replace(/\s\/\/ .*$/gm, ''),
  }));

const defined = new Set([...theme.matchAll(/(--color-[\w-]+)\s*:/g)].map((m) => m[1]));

// Class names that set a colour, or look as if they did, without their variants ("hover:").
const COLOUR_CLASS = /(?<=["'`\s{])(?:[\w-]+:)*((?:text|bg|border(?:-[trblxy])?|ring|from|via|to|divide|outline|fill|stroke|decoration|shadow)-[a-z][\w-]*(?:\/\d+)?)(?=["'`\s}])/g;

async function styleBuilder() {
  const require = createRequire(import.meta.url);
  return compile(style, {
    base: SRC,
    loadStylesheet: async (id: string, base: string) => {
      const path = id === 'tailwindcss' ? require.resolve('tailwindcss/index.css') : resolve(base, id);
      return { path, base: dirname(path), content: readFileSync(path, 'utf8') };
    },
  });
}

describe('the palette', () => {
  it('is the only place a colour is written, each once', () => {
    for (const file of code) expect(file.text.match(HEX) ?? [], file.name).toEqual([]);
    expect(outsideTheme.match(HEX) ?? []).toEqual([]);
    const values = (theme.match(HEX) ?? []).map((hex) => hex.toLowerCase());
    expect(values.length).toBeGreaterThan(0);
    expect(values.filter((hex, i) => values.indexOf(hex) !== i)).toEqual([]);
  });

  it('defines every colour variable the code and the style sheet read', () => {
    const read = [...code.map((file) => file.text), style].flatMap((text) => [...text.matchAll(/var\((--color-[\w-]+)\)/g)].map((m) => m[1]));
    expect(read.length).toBeGreaterThan(0);
    expect(read.filter((name) => !defined.has(name))).toEqual([]);
  });

  it('has a colour for every colour class of the code', async () => {
    const classes = [...new Set(code.flatMap((file) => [...file.text.matchAll(COLOUR_CLASS)].map((m) => m[1])))];
    expect(classes).toContain('text-muted');
    const css = (await styleBuilder()).build(classes);
    const escape = (name: string) => name.replace(/[/.]/g, (c) => `\\${c}`);
    expect(classes.filter((name) => !css.includes(`.${escape(name)}`))).toEqual([]);
  });
});
