// from-disk.js - a plain script, the one part of the page that runs when it is opened straight from
// disk (file://), where browsers load no modules, workers or WebAssembly: it says so and how to
// open it, in place of a page whose controls would do nothing.
if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', () => {
    document.querySelector('main').hidden = true;
    document.querySelector('#from-disk').hidden = false;
  });
}
