// Categories as the page offers and checks them before the plug-in does: the folders a user preset
// is kept in below the user preset folder, "/" between a folder and the one inside it.

/** The pieces of a category as typed ("/" or "\" between them, empty pieces dropped). */
export const piecesOf = (text) => String(text).split(/[\\/]/).filter(Boolean);

/** What is wrong with a category as typed, in words a user can act on; "" when it is one. The same
 *  checks as the plug-in's: nothing that could lead outside the user preset folder. */
export function categoryProblem(text) {
  const t = String(text);
  const pieces = t.split(/[\\/]/);
  const wrong = /^[\\/~]/.test(t) || /^[A-Za-z]:/.test(t) || pieces.some((p) => p === "." || p === ".." || p.startsWith("~"));
  return wrong
    ? "A category is a folder name, or names joined by / for a folder inside another (Vocals/Lead): it cannot start with / or ~, and no name in it can be . or .. or start with ~."
    : "";
}

/** The category as typed, each folder spelt as an existing category spells it when they differ only
 *  in case ("vocals/lead" joins "Vocals/Lead"); pieces no category has stay as typed. */
export function spelledAsExisting(text, existing) {
  const typed = piecesOf(text);
  const known = [...new Set(existing)].map(piecesOf);
  const out = [];
  for (let i = 0; i < typed.length; ++i) {
    const same = known.find((k) => k.length > i && out.every((p, j) => k[j] === p) && k[i].toLowerCase() === typed[i].toLowerCase());
    out.push(same ? same[i] : typed[i]);
  }
  return out.join("/");
}

/** Categories in the order a user reads them: alphabetical, case aside. */
export const sortedCategories = (list) => [...new Set(list)].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "base" }) || (a < b ? -1 : a > b ? 1 : 0));

/** The plug-in's refusal of a category, put in the page's words (the plug-in's own text follows). */
export function explainRefusal(error) {
  return /invalid category/.test(String(error)) ? `${categoryProblem("/")} (${error})` : String(error);
}
