// The apps list's rows in the user's order and sidebar groups, rearranged by
// dragging: rows within and between groups, and the groups themselves.
import {
  closestCenter, DndContext, KeyboardSensor, PointerSensor, useDroppable, useSensor, useSensors, type CollisionDetection, type DragEndEvent,
} from '@dnd-kit/core';
import { arrayMove, SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { GripVertical, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import {
  addAppGroup, moveAppToGroup, orderAppGroups, removeAppGroup, renameAppGroup, setAppGroupApps, type AppGroup,
} from '../shell/order/appOrder.ts';
import type { AppArrangement } from './useAppArrangement.ts';

export interface ArrangedSection<T> {
  group: AppGroup;
  apps: T[];
}

export interface ArrangedAppsProps<T extends { name: string }> {
  sections: ArrangedSection<T>[];
  loose: T[];
  arrangement: AppArrangement;
  /** Groups can be added, renamed and removed (no search is narrowing the list). */
  editable: boolean;
  /** Rows take a drag handle only when rearranging makes sense (no search, more than one app). */
  draggable: boolean;
  row(app: T, handle: ReactNode): ReactNode;
}

const LOOSE = 'loose';
const appId = (name: string) => `app:${name}`;
const groupId = (id: string) => `group:${id}`;
const listId = (container: string) => `list:${container}`;

/** Where a dragged app lands: the container (a group id or the ungrouped list) and its index there. */
export interface DropTarget {
  container: string;
  index: number;
}

export function dropTarget(overId: string, containers: ReadonlyMap<string, readonly string[]>): DropTarget | null {
  if (overId.startsWith('list:')) {
    const container = overId.slice(5);
    return containers.has(container) ? { container, index: containers.get(container)!.length } : null;
  }
  if (!overId.startsWith('app:')) return null;
  const name = overId.slice(4);
  for (const [container, names] of containers) {
    const index = names.indexOf(name);
    if (index >= 0) return { container, index };
  }
  return null;
}

/** The stored arrangement after an app is dropped: new group members, or a new order of the ungrouped apps. */
export function arrangeAfterDrop(
  groups: readonly AppGroup[], containers: ReadonlyMap<string, readonly string[]>, app: string, target: DropTarget,
): { groups?: AppGroup[]; order?: string[] } {
  const from = [...containers].find(([, names]) => names.includes(app))?.[0];
  if (!from) return {};
  const targetNames = containers.get(target.container) ?? [];
  if (from === target.container) {
    const names = arrayMove([...targetNames], targetNames.indexOf(app), Math.min(target.index, targetNames.length - 1));
    return target.container === LOOSE ? { order: names } : { groups: setAppGroupApps(groups, target.container, names) };
  }
  const moved = moveAppToGroup(groups, app, target.container === LOOSE ? null : target.container, target.index);
  if (target.container !== LOOSE) return { groups: moved };
  const order = [...targetNames];
  order.splice(target.index, 0, app);
  return { groups: moved, order };
}

/** A dragged group lands among groups; a dragged app among apps and lists. */
const collision: CollisionDetection = (args) => {
  const draggingGroup = String(args.active.id).startsWith('group:');
  const droppableContainers = args.droppableContainers.filter((c) => String(c.id).startsWith('group:') === draggingGroup);
  return closestCenter({ ...args, droppableContainers });
};

function Handle({ title, attributes, listeners }: { title: string; attributes: object; listeners: object | undefined }) {
  return (
    <button type="button" className="qv-apps-handle" title={title} aria-label={title} {...attributes} {...listeners}>
      <GripVertical size={14} aria-hidden />
    </button>
  );
}

function SortableRow({ id, draggable, children }: { id: string; draggable: boolean; children(handle: ReactNode): ReactNode }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id, disabled: !draggable });
  const style = { transform: CSS.Translate.toString(transform), transition, position: 'relative' as const, zIndex: isDragging ? 2 : undefined };
  return (
    <div ref={setNodeRef} style={style} className={isDragging ? 'qv-apps-dragging' : undefined}>
      {children(draggable ? <Handle title="Drag to reorder (the sidebar follows)" attributes={attributes} listeners={listeners} /> : null)}
    </div>
  );
}

function DropList({ container, empty, children }: { container: string; empty: string | null; children: ReactNode }) {
  const { setNodeRef, isOver } = useDroppable({ id: listId(container) });
  return (
    <div ref={setNodeRef} className={`qv-apps-droplist${isOver ? ' over' : ''}`}>
      {children}
      {empty && <p className="qv-apps-dropnote">{empty}</p>}
    </div>
  );
}

function GroupHeading({ group, onRename, onRemove, handle }: { group: AppGroup; onRename(name: string): void; onRemove(): void; handle: ReactNode }) {
  const [editing, setEditing] = useState(false);
  return (
    <div className="qv-apps-group-heading">
      {handle}
      {editing ? (
        <input className="qv-apps-field" aria-label="Group name" autoFocus defaultValue={group.name} style={{ flex: '0 1 220px', minWidth: 0 }}
          onBlur={(e) => {
            onRename(e.target.value);
            setEditing(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
            if (e.key === 'Escape') setEditing(false);
          }} />
      ) : (
        <button type="button" className="qv-apps-group-name" title="Rename this group" onClick={() => setEditing(true)}>{group.name}</button>
      )}
      <button type="button" className="qv-apps-icon-button" title="Remove the group (its apps stay, ungrouped)" aria-label="Remove the group (its apps stay, ungrouped)" onClick={onRemove}>
        <X size={13} aria-hidden />
      </button>
    </div>
  );
}

function SortableGroup({ group, draggable, children }: { group: AppGroup; draggable: boolean; children(handle: ReactNode): ReactNode }) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: groupId(group.id), disabled: !draggable });
  return (
    <section ref={setNodeRef} style={{ transform: CSS.Translate.toString(transform), transition }} className="qv-apps-group" data-group={group.name}>
      {children(draggable ? <Handle title="Drag to reorder groups" attributes={attributes} listeners={listeners} /> : null)}
    </section>
  );
}

export function ArrangedApps<T extends { name: string }>({ sections, loose, arrangement, editable, draggable, row }: ArrangedAppsProps<T>) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));
  const { groups, saveGroups, saveOrder } = arrangement;
  const grouped = groups.length > 0;
  const shownSections = editable ? sections : sections.filter((s) => s.apps.length > 0);
  const containers = new Map<string, string[]>([
    ...sections.map((s): [string, string[]] => [s.group.id, s.apps.map((a) => a.name)]),
    [LOOSE, loose.map((a) => a.name)],
  ]);

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const activeId = String(active.id);
    const overId = String(over.id);
    if (activeId.startsWith('group:')) {
      const ids = groups.map((g) => g.id);
      const from = ids.indexOf(activeId.slice(6));
      const to = ids.indexOf(overId.slice(6));
      if (from >= 0 && to >= 0) saveGroups(orderAppGroups(groups, arrayMove(ids, from, to)));
      return;
    }
    const target = dropTarget(overId, containers);
    if (!target) return;
    const next = arrangeAfterDrop(groups, containers, activeId.slice(4), target);
    if (next.groups) saveGroups(next.groups);
    if (next.order) saveOrder(next.order);
  };

  const rows = (apps: T[]) => (
    <SortableContext items={apps.map((a) => appId(a.name))} strategy={verticalListSortingStrategy}>
      {apps.map((app) => <SortableRow key={app.name} id={appId(app.name)} draggable={draggable}>{(handle) => row(app, handle)}</SortableRow>)}
    </SortableContext>
  );

  return (
    <DndContext sensors={sensors} collisionDetection={collision} onDragEnd={onDragEnd}>
      {editable && (
        <div className="qv-apps-group-bar">
          <span className="qv-apps-muted">Group apps in your sidebar (only for you)</span>
          <button type="button" className="qv-apps-link" onClick={() => saveGroups(addAppGroup(groups, 'New group'))}>+ New group</button>
        </div>
      )}
      <SortableContext items={shownSections.map((s) => groupId(s.group.id))} strategy={verticalListSortingStrategy}>
        {shownSections.map(({ group, apps }) => (
          <SortableGroup key={group.id} group={group} draggable={draggable}>
            {(handle) => (
              <>
                <GroupHeading group={group} handle={handle} onRename={(name) => saveGroups(renameAppGroup(groups, group.id, name))}
                  onRemove={() => saveGroups(removeAppGroup(groups, group.id))} />
                <DropList container={group.id} empty={editable && apps.length === 0 ? 'Drag an app here' : null}>{rows(apps)}</DropList>
              </>
            )}
          </SortableGroup>
        ))}
      </SortableContext>
      {grouped && (editable || loose.length > 0) && <h2>Ungrouped</h2>}
      <DropList container={LOOSE} empty={editable && grouped && loose.length === 0 ? 'Drag an app here to ungroup it' : null}>{rows(loose)}</DropList>
    </DndContext>
  );
}
