interface Props {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  small?: boolean;
}

// The larger form sits on the home cards, the smaller one in settings rows.
export function ToggleSwitch({ checked, onChange, label, small }: Props) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      class={`switch${small ? " switch-small" : ""}${checked ? " on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span class="knob" />
    </button>
  );
}
