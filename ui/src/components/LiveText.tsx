interface Props {
  // What the region says now; nothing while it has nothing to say.
  text: string | null;
  role?: "status" | "alert";
  class?: string;
}

// A live region that is there before it speaks. WebKitGTK tells the accessibility bus only
// of nodes that come and go, never of text that changes inside a node, so each text comes
// in a block of its own that replaces the one before.
export function LiveText({ text, role = "status", class: extra }: Props) {
  return (
    <div role={role} class={extra}>
      {text != null && text !== "" && <div key={text}>{text}</div>}
    </div>
  );
}
