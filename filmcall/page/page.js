// The script of the page filmcall export --html writes. It holds no rule
// of its own about the catalogue's text: the page's data (from the
// exporter) give each row's search keys, the folding table of the
// characters a query may hold, the spellings of the German letters and the
// orders of the table; the script folds the query with that table and
// matches its words as filmcall find does. The state (search, decade,
// order) is kept in the address after '#', so that a search can be
// bookmarked: #q=WORDS&decade=1950&sort=-title. No catalogue text is ever
// evaluated or written as markup: the rows are the page's own, and every
// text the script sets goes in as text.
"use strict";
(() => {
  const data = JSON.parse(document.getElementById("page-data").textContent);
  const fold = new Map(Object.entries(data.fold));
  const german = new Map(Object.entries(data.german));
  const tbody = document.getElementById("entries");
  const rows = Array.from(tbody.rows);
  const field = document.getElementById("q");
  const count = document.getElementById("count");
  const problem = document.getElementById("problem");
  const order = document.getElementById("order");
  const listing = document.getElementById("listing-order");
  const decadeShown = document.getElementById("decade");
  const decadeClear = document.getElementById("decade-clear");
  const headers = Array.from(document.querySelectorAll("th[data-sort]"));
  const bars = Array.from(document.querySelectorAll("#decades a[data-decade]"));
  const openingSort = data.listing ? "listing" : "number";
  const state = { q: "", decade: "", sort: openingSort, down: false };

  // A query word's key: each character by the folding table, or itself.
  const foldWord = (word) => {
    let key = "";
    for (const c of word) key += fold.has(c) ? fold.get(c) : c;
    return key;
  };
  const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

  // The words of a query, split at spaces and tabs, each with its field.
  const parseQuery = (query) => {
    const words = [];
    for (const given of query.split(/[ \t]+/)) {
      if (given === "") continue;
      let word = given;
      let where = "either";
      const front = asciiLower(word.slice(0, 6));
      if (front.startsWith("title:")) {
        where = "title";
        word = word.slice(6);
      } else if (front.startsWith("note:")) {
        where = "note";
        word = word.slice(5);
      }
      const key = foldWord(word);
      if (key === "") return { words: [], problem: `"${given}" has no word to look for after it` };
      words.push({ where, pattern: new Pattern(key) });
    }
    return { words, problem: "" };
  };

  // One query word, looked for in the keys of many texts: a text key's
  // German letter also matches each of its spellings without it.
  class Pattern {
    constructor(key) {
      this.key = key;
      this.now = new Uint8Array(key.length + 1);
      this.next = new Uint8Array(key.length + 1);
    }

    step(unit, at, next) {
      const key = this.key;
      if (unit === key[at]) {
        if (at + 1 === key.length) return true;
        next[at + 1] = 1;
      }
      const spellings = german.get(unit);
      if (spellings === undefined) return false;
      const rest = key.slice(at);
      for (const spelling of spellings) {
        if (spelling === "") continue;
        if (rest.startsWith(spelling)) {
          if (at + spelling.length === key.length) return true;
          next[at + spelling.length] = 1;
        } else if (spelling.startsWith(rest)) {
          return true;
        }
      }
      return false;
    }

    start(unit, next) {
      if (this.step(unit, 0, next)) return true;
      const spellings = german.get(unit);
      if (spellings === undefined) return false;
      const key = this.key;
      for (const spelling of spellings) {
        if (spelling.length < 2) continue;
        const tail = spelling.slice(1);
        if (key.startsWith(tail)) {
          if (tail.length === key.length) return true;
          next[tail.length] = 1;
        } else if (tail.startsWith(key)) {
          return true;
        }
      }
      return false;
    }

    found(text) {
      if (this.key === "") return true;
      this.now.fill(0);
      for (let i = 0; i < text.length; ++i) {
        const unit = text[i];
        this.next.fill(0);
        if (this.start(unit, this.next)) return true;
        for (let at = 1; at < this.key.length; ++at) {
          if (this.now[at] !== 0 && this.step(unit, at, this.next)) return true;
        }
        [this.now, this.next] = [this.next, this.now];
      }
      return false;
    }
  }

  const matches = (words, row) => {
    for (const word of words) {
      const inTitle = word.where !== "note" && word.pattern.found(row[2]);
      const inNote = !inTitle && word.where !== "title" && word.pattern.found(row[3]);
      if (!inTitle && !inNote) return false;
    }
    return true;
  };

  const inDecade = (row) => {
    if (state.decade === "") return true;
    if (state.decade === "none") return row[1] === 0;
    return row[1] !== 0 && String(Math.floor(row[1] / 10) * 10) === state.decade;
  };

  const decadeName = (decade) => (decade === "none" ? "no year" : `the ${decade}s`);

  const filter = () => {
    const parsed = parseQuery(state.q);
    problem.textContent = parsed.problem;
    problem.hidden = parsed.problem === "";
    let shown = 0;
    data.rows.forEach((row, i) => {
      const show = matches(parsed.words, row) && inDecade(row);
      if (rows[i].hidden === show) rows[i].hidden = !show;
      if (show) ++shown;
    });
    const all = data.rows.length;
    count.textContent = shown === all ? `${all} ${all === 1 ? "entry" : "entries"}`
                                      : `${shown} of ${all} entries`;
    decadeShown.textContent = state.decade === "" ? "" : `Decade: ${decadeName(state.decade)}`;
    decadeClear.hidden = state.decade === "";
    for (const bar of bars) {
      const on = bar.dataset.decade === state.decade;
      bar.classList.toggle("on", on);
      bar.setAttribute("aria-current", on ? "true" : "false");
    }
  };

  const orderNames = {
    listing: ["in the listing's order", "in the listing's order, backwards"],
    number: ["by entry number, first to last", "by entry number, last to first"],
    title: ["by title, A to Z", "by title, Z to A"],
    note: ["by note, A to Z", "by note, Z to A"],
  };

  const arrange = () => {
    const ranks = state.sort === "listing" ? rows.map((_, i) => i) : data.orders[state.sort];
    const sequence = state.down ? ranks.slice().reverse() : ranks;
    const fragment = document.createDocumentFragment();
    for (const i of sequence) fragment.appendChild(rows[i]);
    tbody.appendChild(fragment);
    for (const th of headers) {
      const sorted = th.dataset.sort === state.sort;
      th.setAttribute("aria-sort", sorted ? (state.down ? "descending" : "ascending") : "none");
    }
    order.textContent = `Sorted ${orderNames[state.sort][state.down ? 1 : 0]}`;
    listing.hidden = !data.listing || (state.sort === "listing" && !state.down);
  };

  const readAddress = () => {
    const hash = location.hash.slice(1);
    if (!hash.includes("=")) return false;
    state.q = "";
    state.decade = "";
    state.sort = openingSort;
    state.down = false;
    for (const part of hash.split("&")) {
      const at = part.indexOf("=");
      if (at < 0) continue;
      let value = part.slice(at + 1);
      try {
        value = decodeURIComponent(value);
      } catch (e) {
        continue;
      }
      const name = part.slice(0, at);
      if (name === "q") {
        state.q = value;
      } else if (name === "decade") {
        state.decade = value;
      } else if (name === "sort") {
        const down = value.startsWith("-");
        const sort = down ? value.slice(1) : value;
        if (Object.hasOwn(orderNames, sort) && (sort !== "listing" || data.listing)) {
          state.sort = sort;
          state.down = down;
        }
      }
    }
    return true;
  };

  const writeAddress = () => {
    const parts = [];
    if (state.q !== "") parts.push(`q=${encodeURIComponent(state.q)}`);
    if (state.decade !== "") parts.push(`decade=${encodeURIComponent(state.decade)}`);
    if (state.sort !== openingSort || state.down) {
      parts.push(`sort=${state.down ? "-" : ""}${state.sort}`);
    }
    const address = parts.length === 0 ? location.pathname + location.search
                                       : `#${parts.join("&")}`;
    try {
      history.replaceState(null, "", address);
    } catch (e) {
      // A browser that keeps file addresses as they are: the page works on.
    }
  };

  const showAll = () => {
    readAddress();
    field.value = state.q;
    filter();
    arrange();
  };

  field.addEventListener("input", () => {
    state.q = field.value;
    filter();
    writeAddress();
  });
  field.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && field.value !== "") {
      field.value = "";
      state.q = "";
      filter();
      writeAddress();
    }
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "/" && document.activeElement !== field && !event.ctrlKey &&
        !event.metaKey && !event.altKey) {
      event.preventDefault();
      field.focus();
    }
  });
  for (const th of headers) {
    th.querySelector("button").addEventListener("click", () => {
      if (state.sort === th.dataset.sort) {
        state.down = !state.down;
      } else {
        state.sort = th.dataset.sort;
        state.down = false;
      }
      arrange();
      writeAddress();
    });
  }
  listing.addEventListener("click", () => {
    state.sort = "listing";
    state.down = false;
    arrange();
    writeAddress();
  });
  for (const bar of bars) {
    bar.addEventListener("click", (event) => {
      event.preventDefault();
      state.decade = state.decade === bar.dataset.decade ? "" : bar.dataset.decade;
      filter();
      writeAddress();
    });
  }
  decadeClear.addEventListener("click", () => {
    state.decade = "";
    filter();
    writeAddress();
  });
  window.addEventListener("hashchange", () => {
    if (readAddress()) {
      field.value = state.q;
      filter();
      arrange();
      return;
    }
    // A link to an entry: a row hidden by the search is shown again.
    const target = document.getElementById(decodeURIComponent(location.hash.slice(1)));
    if (target !== null && target.tagName === "TR" && target.hidden) {
      state.q = "";
      state.decade = "";
      field.value = "";
      filter();
      target.scrollIntoView();
    }
  });
  document.documentElement.classList.add("scripted");
  showAll();
})();
