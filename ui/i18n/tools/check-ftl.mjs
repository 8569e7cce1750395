#!/usr/bin/env node
// Parses .ftl files with the reference Fluent parser. Prints, as JSON, each
// file's messages in order with the variables they use; exits 1 when any file
// holds a junk entry (text the parser could not read as a message) and names
// each one with its line and the parser's annotation.
//
// Usage: node check-ftl.mjs FILE_OR_DIR...   (a folder is searched for *.ftl)
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { FluentParser, Visitor } from "@fluent/syntax";

// Gathers the variables a message uses and the variables it selects on.
class VariableCollector extends Visitor {
  constructor() {
    super();
    this.names = new Set();
    this.selectors = new Set();
  }
  visitVariableReference(node) {
    this.names.add(node.id.name);
  }
  visitSelectExpression(node) {
    if (node.selector.type === "VariableReference") this.selectors.add(node.selector.id.name);
    this.genericVisit(node);
  }
}

function ftlFiles(path) {
  if (!statSync(path).isDirectory()) return [path];
  return readdirSync(path, { recursive: true })
    .filter((name) => name.endsWith(".ftl"))
    .sort()
    .map((name) => join(path, name));
}

function lineOf(source, offset) {
  let line = 1;
  for (let i = 0; i < offset && i < source.length; i++) if (source[i] === "\n") line++;
  return line;
}

const args = process.argv.slice(2);
if (args.length === 0) {
  process.stderr.write("usage: check-ftl.mjs FILE_OR_DIR...\n");
  process.exit(2);
}

const parser = new FluentParser({ withSpans: true });
const report = {};
let junk = 0;
for (const file of args.flatMap(ftlFiles)) {
  const source = readFileSync(file, "utf8");
  const resource = parser.parse(source);
  const messages = [];
  const problems = [];
  for (const entry of resource.body) {
    if (entry.type === "Message" || entry.type === "Term") {
      const collector = new VariableCollector();
      collector.visit(entry);
      messages.push({
        id: entry.type === "Term" ? `-${entry.id.name}` : entry.id.name,
        variables: [...collector.names].sort(),
        selectors: [...collector.selectors].sort(),
        hasValue: entry.value !== null,
        attributes: entry.attributes.length,
      });
    } else if (entry.type === "Junk") {
      junk++;
      const notes = entry.annotations.map((a) => `${a.code}: ${a.message}`).join("; ");
      const line = lineOf(source, entry.span.start);
      problems.push({ line, content: entry.content.trimEnd(), error: notes });
      process.stderr.write(`${file}:${line}: junk entry (${notes}): ${entry.content.trimEnd()}\n`);
    }
  }
  report[file] = { messages, junk: problems };
}
process.stdout.write(JSON.stringify(report) + "\n");
process.exit(junk > 0 ? 1 : 0);
