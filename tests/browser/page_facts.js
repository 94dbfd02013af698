// Evaluated in a page by page_check: what a reader of a kuota page sees, as plain values.
(() => {
  const text = (e) => (e ? e.textContent : null);
  const cells = (tr) => Array.from(tr.cells, (c) => c.textContent);
  const rows = (selector) => Array.from(document.querySelectorAll(selector), cells);
  const all = Array.from(document.querySelectorAll('*'));
  const charts = Array.from(document.querySelectorAll('svg'));
  return {
    title: document.title,
    period: text(document.getElementById('period')),
    counts: text(document.getElementById('counts')),
    loan: text(document.getElementById('loan')),
    end: text(document.getElementById('end')),
    totals: rows('#totals tbody tr'),
    idle: rows('#idle tbody tr'),
    slips: Array.from(document.querySelectorAll('tbody.slip'), (b) => ({
      employee: text(b.querySelector('tr.h span')),
      loans: Array.from(b.querySelectorAll('tr:not(.h):not(.x):not(.t)'), cells),
      notes: Array.from(b.querySelectorAll('tr.x'), (tr) => tr.textContent),
      total: cells(b.querySelector('tr.t')),
    })),
    schedule: rows('table.sched tbody tr'),
    // What no kuota page holds: scripts, elements that load or embed, handlers.
    scripts: document.scripts.length,
    embedded: document.querySelectorAll('img,iframe,object,embed,link,video,audio,form,base').length,
    handlers: all.filter((e) => Array.from(e.attributes).some((a) => a.name.startsWith('on')))
        .length,
    elements: all.length,
    charts: charts.length,
    drawn_charts: charts.filter((c) => c.getBoundingClientRect().width > 0).length,
    text_length: document.body.innerText.length,
  };
})()
