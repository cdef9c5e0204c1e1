// Text helpers: byte offsets (the core's places) into string indices, and
// the program kept in the page's address.

// The index in `text` of the byte at `offset` of its UTF-8 encoding.
export function byteToIndex(text, offset) {
  let bytes = 0;
  let i = 0;
  while (i < text.length && bytes < offset) {
    const code = text.codePointAt(i);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    i += code >= 0x10000 ? 2 : 1;
  }
  return i;
}

function encode(text) {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function decode(text) {
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

// "#program=...&input=...&mode=prompt", the texts in base64url of UTF-8.
export function toLink({ program, input, prompt }) {
  const parts = [`program=${encode(program)}`];
  if (input) parts.push(`input=${encode(input)}`);
  if (prompt) parts.push("mode=prompt");
  return "#" + parts.join("&");
}

export function fromLink(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (!params.has("program")) return null;
  try {
    return {
      program: decode(params.get("program")),
      input: params.has("input") ? decode(params.get("input")) : "",
      prompt: params.get("mode") === "prompt",
    };
  } catch {
    return null;
  }
}
