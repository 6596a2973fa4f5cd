// A button that can be pressed only now and then, but keeps its place in the Tab order and the
// focus: marked disabled for assistive technology (and drawn so), while a press does nothing.
// A real `disabled` would drop the focus to the page's body the moment the button starts working.
export function busyButton(enabled: boolean, press: () => void) {
  return {
    "aria-disabled": enabled ? undefined : true,
    onClick: () => {
      if (enabled) press();
    },
  } as const;
}
