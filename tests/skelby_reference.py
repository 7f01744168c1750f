"""A plain Python chunker, written for clarity, that the tests hold the
engine's skelby module against: same chunks, same metadata, same order.

Chunks come out as plain dicts in the map form of CodeChunk.to_dict().
"""
import ast
import hashlib

from quarrin_mcp.nimbrel_coding.models import TOKENS_PER_CHAR_RATIO as RATIO


def numbered(content, start_line):
    return " ".join(f"line:{start_line + i} {line}" for i, line in enumerate(content.splitlines()))


def create_chunk(content, chunk_type, name, start_line, end_line, language, ratio=RATIO, **metadata):
    text = numbered(content, start_line)
    norm = " ".join(content.split())
    record = dict(hash_id=hashlib.sha256(norm.encode("utf-8")).hexdigest(), content=text,
                  type=chunk_type, name=name, start_line=start_line, end_line=end_line,
                  language=language, token_count=int(len(text) * ratio))
    record.update(metadata)
    return record


def text_chunks(content, file_path="", ratio=RATIO):
    lines = content.splitlines()
    name = file_path.split("/")[-1] if file_path else "unknown"
    return [create_chunk(content, "file", name, 1, len(lines), "text", ratio)]


def python_chunks(content, file_path="", ratio=RATIO):
    chunks = []
    try:
        tree = ast.parse(content)
        lines = content.splitlines()

        def get_segment(start, end):
            return "\n".join(lines[start - 1:end])

        def get_signature(node):
            if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                return ""
            try:
                return ast.unparse(node).split("\n")[0].rstrip(":")
            except Exception:
                return node.name

        def get_parameters(node):
            if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                return []
            params = []
            for a in node.args.args:
                rec = {"name": a.arg}
                if a.annotation:
                    try:
                        rec["type"] = ast.unparse(a.annotation)
                    except Exception:
                        pass
                params.append(rec)
            return params

        def get_return_type(node):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.returns:
                try:
                    return ast.unparse(node.returns)
                except Exception:
                    return ""
            return ""

        def get_calls(node):
            calls = []
            line = node.lineno
            for n in ast.walk(node):
                if isinstance(n, ast.Call):
                    try:
                        passed = [ast.unparse(a) for a in n.args]
                        passed += [f"{k.arg}={ast.unparse(k.value)}" for k in n.keywords if k.arg]
                        calls.append({"target": ast.unparse(n.func), "line": getattr(n, "lineno", line),
                                      "parameters_passed": ", ".join(passed)})
                    except Exception:
                        pass
            return calls

        def get_external_imports(module):
            names = set()
            for n in ast.walk(module):
                if isinstance(n, ast.Import):
                    for a in n.names:
                        names.add(a.name.split(".")[0])
                elif isinstance(n, ast.ImportFrom):
                    if n.level == 0 and n.module:
                        names.add(n.module.split(".")[0])
            return sorted(names)

        external = get_external_imports(tree)

        def process_nodes(nodes, prefix=""):
            buffer = []

            def flush():
                if not buffer:
                    return
                start = buffer[0].lineno
                end = max(n.end_lineno for n in buffer)
                labels = set()
                for n in buffer:
                    if isinstance(n, (ast.Import, ast.ImportFrom)):
                        labels.add("import")
                    if isinstance(n, ast.Assign):
                        labels.add("assignment")
                kind = "mixed" if len(labels) == 2 else (labels.pop() if labels else "block")
                calls = []
                for n in buffer:
                    calls.extend(get_calls(n))
                chunks.append(create_chunk(
                    content=get_segment(start, end), chunk_type=kind,
                    name=f"{prefix}.block" if prefix else "block",
                    start_line=start, end_line=end, language="python", ratio=ratio,
                    calls=calls, external_imports=external))
                buffer.clear()

            for node in nodes:
                if getattr(node, "lineno", None) is None or getattr(node, "end_lineno", None) is None:
                    continue
                if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
                    flush()
                    if isinstance(node, ast.ClassDef):
                        kind = "class"
                    else:
                        kind = "method" if prefix else "function"
                    name = f"{prefix}.{node.name}" if prefix else node.name
                    meta = dict(signature=get_signature(node), parameters=get_parameters(node),
                                return_type=get_return_type(node), calls=get_calls(node),
                                external_imports=external)
                    chunks.append(create_chunk(
                        content=get_segment(node.lineno, node.end_lineno), chunk_type=kind,
                        name=name, start_line=node.lineno, end_line=node.end_lineno,
                        language="python", ratio=ratio, **meta))
                    body = node.body
                    if len(body) > 1 or (len(body) == 1 and not isinstance(body[0], (ast.Pass, ast.Expr))):
                        process_nodes(body, name)
                else:
                    buffer.append(node)
                    if buffer[-1].end_lineno - buffer[0].lineno + 1 >= 100:
                        flush()
            flush()

        process_nodes(tree.body)
        if not chunks:
            return text_chunks(content, file_path, ratio)
        return chunks
    except (SyntaxError, ValueError):
        # A NUL byte in the source is a SyntaxError from CPython 3.11.4 on and
        # a ValueError before it: either way the source does not parse.
        return text_chunks(content, file_path, ratio)
