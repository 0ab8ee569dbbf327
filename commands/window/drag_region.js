'use strict';
const osName = __TEMPLATE_os_name__;
const internals = window.__ORVEK_INTERNALS__;
const DRAG_ATTRIBUTE = 'data-orvek-drag-region';
const CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const INTERACTIVE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (CLICKABLE_TAGS.includes(element.tagName.toUpperCase())) {
    return true;
  }
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') {
    return true;
  }
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') {
    return true;
  }
  return INTERACTIVE_ROLES.includes(element.getAttribute('role'));
}

// Walks from the pressed element outwards; the nearest element with an opinion decides.
function isDragRegion(event) {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) {
      continue;
    }
    const value = element.getAttribute(DRAG_ATTRIBUTE);
    if (value === null) {
      if (isClickable(element)) {
        return false;
      }
      continue;
    }
    if (value === 'false') {
      return false;
    }
    if (value === 'deep') {
      return true;
    }
    if (value === '' || value === 'true') {
      return element === event.target;
    }
  }
  return false;
}

// Where the first press of a double click landed (only used where the double click acts on
// release).
let doubleClickX = 0;
let doubleClickY = 0;

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !isDragRegion(event)) {
    return;
  }
  // No text cursor, and no page handler acting on the same press.
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.detail === 2 && osName === 'macos') {
    doubleClickX = event.clientX;
    doubleClickY = event.clientY;
    return;
  }
  const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
  internals.invoke('plugin:window|' + command);
});

if (osName === 'macos') {
  document.addEventListener('mouseup', (event) => {
    if (
      event.button === 0 &&
      event.detail === 2 &&
      event.clientX === doubleClickX &&
      event.clientY === doubleClickY &&
      isDragRegion(event)
    ) {
      internals.invoke('plugin:window|internal_toggle_maximize');
    }
  });
}
