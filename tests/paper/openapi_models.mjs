// The exchange's generated client read as a schema: each API method's reply model is found in
// the package's own typings by the TypeScript compiler, and a reply is checked against it —
// every property the model marks required is there, and every value has the model's type.
import { createRequire } from 'node:module';
import path from 'node:path';

export function openModels(uiDir) {
  const require = createRequire(path.join(uiDir, 'package.json'));
  const ts = require('typescript');
  const packageDir = path.dirname(require.resolve('kalshi-typescript/package.json'));
  const entry = path.join(packageDir, 'dist', 'index.d.ts');
  const program = ts.createProgram([entry], {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.CommonJS,
    moduleResolution: ts.ModuleResolutionKind.Node10,
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const root = checker.getSymbolAtLocation(program.getSourceFile(entry));
  const exported = new Map(checker.getExportsOfModule(root).map((s) => [s.getName(), s]));

  // The model of what `Class.method` answers: the `data` of the AxiosResponse it resolves to.
  function replyType(className, method) {
    const cls = exported.get(className);
    if (!cls) throw new Error(`the client has no ${className}`);
    const symbol = cls.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(cls) : cls;
    const instance = checker.getDeclaredTypeOfSymbol(symbol);
    const member = instance.getProperty(method);
    if (!member) throw new Error(`${className} has no ${method}`);
    const signature = checker.getTypeOfSymbol(member).getCallSignatures()[0];
    const response = checker.getAwaitedType(signature.getReturnType());
    const data = response.getProperty('data');
    if (!data) throw new Error(`${className}.${method} does not answer an AxiosResponse`);
    return checker.getTypeOfSymbol(data);
  }

  const F = ts.TypeFlags;
  const name = (t) => checker.typeToString(t);

  // Problems of `value` against type `t`, each as "path: what is wrong".
  function check(value, t, at, problems) {
    if (t.flags & (F.Any | F.Unknown)) return;
    if (t.isUnion()) {
      const parts = t.types.filter((p) => !(p.flags & F.Undefined));
      if (value === null) {
        if (!parts.some((p) => p.flags & F.Null)) problems.push(`${at}: null where the model has ${name(t)}`);
        return;
      }
      const literals = parts.filter((p) => p.isLiteral() || p.flags & F.BooleanLiteral);
      if (literals.length === parts.filter((p) => !(p.flags & F.Null)).length && literals.length > 0) {
        const words = literals.map((p) => (p.isLiteral() ? p.value : p.intrinsicName === 'true'));
        if (!words.includes(value)) problems.push(`${at}: ${JSON.stringify(value)} is not one of ${name(t)}`);
        return;
      }
      // One of several shapes: fits if it fits any.
      const candidates = parts.filter((p) => !(p.flags & F.Null));
      const tries = candidates.map((p) => {
        const own = [];
        check(value, p, at, own);
        return own;
      });
      if (!tries.some((own) => own.length === 0)) problems.push(...(tries[0] ?? [`${at}: no shape of ${name(t)} fits`]));
      return;
    }
    if (value === null) {
      problems.push(`${at}: null where the model has ${name(t)}`);
      return;
    }
    if (t.flags & F.StringLike) return typed(value, 'string', t, at, problems);
    if (t.flags & F.NumberLike) return typed(value, 'number', t, at, problems);
    if (t.flags & F.BooleanLike) return typed(value, 'boolean', t, at, problems);
    if (checker.isArrayType(t)) {
      if (!Array.isArray(value)) return void problems.push(`${at}: ${describe(value)} where the model has ${name(t)}`);
      const [item] = checker.getTypeArguments(t);
      value.forEach((v, i) => check(v, item, `${at}[${i}]`, problems));
      return;
    }
    if (checker.isTupleType(t)) {
      const items = checker.getTypeArguments(t);
      if (!Array.isArray(value)) return void problems.push(`${at}: ${describe(value)} where the model has ${name(t)}`);
      items.forEach((item, i) => check(value[i], item, `${at}[${i}]`, problems));
      return;
    }
    if (t.flags & F.Object) {
      if (typeof value !== 'object' || Array.isArray(value)) {
        return void problems.push(`${at}: ${describe(value)} where the model has ${name(t)}`);
      }
      for (const property of checker.getPropertiesOfType(t)) {
        const key = property.getName();
        const optional = (property.getFlags() & ts.SymbolFlags.Optional) !== 0;
        const where = at ? `${at}.${key}` : key;
        if (!(key in value)) {
          if (!optional) problems.push(`${where}: missing, the model requires it`);
          continue;
        }
        check(value[key], checker.getTypeOfSymbol(property), where, problems);
      }
      return;
    }
    problems.push(`${at}: the model's type ${name(t)} is one this check cannot read`);
  }

  function typed(value, kind, t, at, problems) {
    if (typeof value !== kind) return void problems.push(`${at}: ${describe(value)} where the model has ${name(t)}`);
    if (t.isLiteral() && t.value !== value) problems.push(`${at}: ${JSON.stringify(value)} where the model has ${name(t)}`);
  }

  function describe(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'an array';
    return `${typeof value} ${JSON.stringify(value)}`.slice(0, 80);
  }

  return {
    modelName(className, method) {
      return name(replyType(className, method));
    },
    // What is wrong with `reply` as what `Class.method` answers; empty when it fits.
    problems(className, method, reply) {
      const problems = [];
      check(reply, replyType(className, method), '', problems);
      return problems;
    },
    // The required properties of the reply model, for a report of what is missing.
    required(className, method) {
      const t = replyType(className, method);
      return checker
        .getPropertiesOfType(t)
        .filter((p) => !(p.getFlags() & ts.SymbolFlags.Optional))
        .map((p) => p.getName());
    },
  };
}
